// Command-line parsing for gravix-labdb: every subcommand describes its
// options in one table, which drives both the parsing and the help text.
// Not shared between threads.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gravix::labdb {

// A malformed command line; gravix-labdb reports it and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string_view name;       // "--port"
  std::string_view valueName;  // "N"; empty for an option without a value
  std::string_view help;       // one line for the help text
  // Called with the option's value ("" for an option without a value); may
  // throw UsageError for a value it does not accept.
  std::function<void(const std::string& value)> apply;
};

// Applies the options in `args` (the words after the subcommand) and returns
// the other words in order. An option is "--name value" or "--name=value";
// options and other words may be mixed; "--" ends the options, so every later
// word is taken as it stands (a text may start with "-"). A word starting
// with "-" that names no option (except "-" itself) is an error.
// Throws UsageError.
std::vector<std::string> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<OptionSpec>& options);

// The options as indented help lines, one per option.
std::string FormatOptions(const std::vector<OptionSpec>& options);

// Parses a decimal count in 0..max; throws UsageError naming `option`.
long long ParseCount(const std::string& option, const std::string& value, long long max);

}  // namespace gravix::labdb
