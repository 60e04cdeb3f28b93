// Reading secrets from the user's terminal without echoing them. Used from
// the main thread only: it changes the terminal's mode and a signal handler
// while it waits.
#pragma once

#include <optional>
#include <string>

namespace gravix {

// Writes `prompt` to standard error, reads one line from standard input with
// echo off and returns it without its line end. Returns nullopt when
// standard input is not a terminal or ends before a line. The terminal's
// mode is restored on return and on SIGINT, SIGTERM or SIGHUP.
std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt);

}  // namespace gravix
