// Runs another program to completion for a test: no shell involved, its
// standard input from a given text, its output and error collected, its
// environment given whole, and a time limit after which it and every process
// of its process group are killed. Separate calls may run at once on
// separate threads.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace gravix::test {

struct CommandOptions {
  // Written to the program's standard input, which is then closed.
  std::string input;
  // The program's whole environment. Empty means a minimal one: PATH with
  // the system folders and LANG=C.UTF-8, so nothing of the test's own
  // environment (GRAVIX_* variables, say) leaks into it.
  std::map<std::string, std::string> env;
  // How long the program may run before it is killed.
  std::chrono::milliseconds limit{60000};
};

// Default options with the time limit `limit`.
inline CommandOptions Within(std::chrono::milliseconds limit) {
  CommandOptions options;
  options.limit = limit;
  return options;
}

struct CommandResult {
  int exitCode = -1;      // the exit code, or 128 + signal number
  bool timedOut = false;  // killed at the time limit
  std::string out;        // standard output
  std::string err;        // standard error
  std::chrono::milliseconds elapsed{0};

  // "exit N" plus both outputs, for failure messages.
  std::string Describe() const;
};

// Runs argv[0] (searched in the environment's PATH) with the arguments in
// `argv`. Throws std::runtime_error when the program cannot be started.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

}  // namespace gravix::test
