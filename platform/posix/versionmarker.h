/* The file version our own executables carry: the project's VERSION in the
   top-level CMakeLists.txt, which also versions the Debian packages. Every
   program that links gravix_posix embeds it as an ELF note
   (versionmarker.c), where gravix::ReadFileVersion finds it, and prints it
   for --version. Plain C so that the note's source can use it. */
#ifndef GRAVIX_PLATFORM_VERSIONMARKER_H
#define GRAVIX_PLATFORM_VERSIONMARKER_H

#include "platform/posix/projectversion.h"

#define GRAVIX_FILE_VERSION GRAVIX_PROJECT_VERSION

/* The note: owner name "Gravix", type 1, the version text with its NUL as the
   descriptor, in a section of its own. */
#define GRAVIX_VERSION_NOTE_OWNER "Gravix"
#define GRAVIX_VERSION_NOTE_TYPE 1
#define GRAVIX_VERSION_NOTE_SECTION ".note.gravix.version"

#endif
