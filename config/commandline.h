// The options every program of the tool answers before it opens a window:
// --help/-h and --version/-V. They are read without a display, so that they
// work on a server console and in scripts. User-interface thread, before the
// application object exists.
#pragma once

#include <optional>

namespace gravix {

// Reads `argv` for --help/-h and --version/-V. When one is present, prints
// the usage (`description` says what the program does; `argument`, when not
// null, names the program's one argument and `argumentHelp` explains it) or
// "<program> <version>" on standard output and returns 0, the exit status. Otherwise returns
// nullopt and the program goes on; every other argument (a window system option such as -platform
// included) is left to the application object.
std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* description,
                                            const char* argument = nullptr,
                                            const char* argumentHelp = "");

}  // namespace gravix
