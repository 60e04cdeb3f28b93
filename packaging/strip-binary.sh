#!/bin/sh
# The strip that CPack runs on the installed programs: symbols and debug data
# go, and the compiler's .comment section too, as Debian's own packages do.
# Notes stay, among them the program's version note.
exec strip --remove-section=.comment "$@"
