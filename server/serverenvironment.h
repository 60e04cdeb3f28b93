// The environment variables gravixsrv reads, each with what it names, in
// one table: the getenv calls and the --help paragraph both take the names
// from the same constants, so a variable the server reads cannot be left out
// of its help. Constant data and a pure function, safe from any thread.
#pragma once

#include <span>
#include <string>

namespace gravix {

struct ServerEnvironmentVariable {
  const char* name;
  // What it names, as --help words it in parentheses after the name.
  const char* meaning;
};

// Every variable the server reads, in the order --help lists them.
std::span<const ServerEnvironmentVariable> ServerEnvironment();

// The --help paragraph "Environment: NAME (meaning), ..." naming every
// variable of ServerEnvironment(), wrapped at 79 columns, ending in ".\n".
std::string ServerEnvironmentHelp();

}  // namespace gravix
