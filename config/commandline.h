// The options every program of the tool answers before it opens a window:
// --help/-h and --version/-V. They are read without a display, so that they
// work on a server console and in scripts. User-interface thread, before the
// application object exists.
#pragma once

#include <optional>
#include <string_view>

namespace gravix {

// Reads `argv` for --help/-h and --version/-V. When one is present, prints
// the usage (`description` says what the program does; `argument`, when not
// null, names the program's one argument and `argumentHelp` explains it),
// whose first line names the program by its file name, or "<program>
// <version>" on standard output and returns 0, the exit status. An option
// that is neither of these nor one of Qt's own (IsQtOption) is an error:
// one line on standard error and 2. Otherwise returns nullopt and the
// program goes on; Qt's options and the argument are left to the
// application object.
// Pure: whether `name`, an option without its leading dashes and without
// any "=value", is one the Qt application object reads itself (-platform,
// -style, ...); `takesValue` tells whether the next argument is its value
// (not for a "name=value" option).
bool IsQtOption(std::string_view name, bool& takesValue);

std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* description,
                                            const char* argument = nullptr,
                                            const char* argumentHelp = "");

}  // namespace gravix
