/*
 * Parses a subcommand's words against a table of OptionSpec entries, calling each matching entry's
 * apply as its option is met and returning the other words in order. FormatOptions turns the same
 * table into aligned help lines, and ParseCount checks the numeric values that apply callbacks
 * receive.
 */
#include "tools/labdb/commandline.h"

#include <algorithm>

namespace gravix::labdb {

namespace {

const OptionSpec* Find(const std::vector<OptionSpec>& options, std::string_view name) {
  for (const OptionSpec& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

std::vector<std::string> ParseArguments(const std::vector<std::string>& args,
                                        const std::vector<OptionSpec>& options) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A word that does not start with '-' is a plain word, and so is "-" alone, because the size
    // check comes first.
    if (arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    // Without '=', substr(0, npos) takes the whole word, so "--port=80" and "--port" both look up
    // "--port".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* option = Find(options, name);
    if (option == nullptr) throw UsageError("unknown option '" + name + "'");
    if (option->valueName.empty()) {
      if (equals != std::string::npos) throw UsageError("option '" + name + "' takes no value");
      option->apply("");
    } else if (equals != std::string::npos) {
      option->apply(arg.substr(equals + 1));
    } else {
      // The next word is taken as the value even if it starts with "-", so "--password -x" sets
      // "-x".
      if (i + 1 == args.size()) throw UsageError("option '" + name + "' needs a value");
      option->apply(args[++i]);
    }
  }
  return words;
}

std::string FormatOptions(const std::vector<OptionSpec>& options) {
  // The width is the widest left column; "--port N" counts 8, and "--debug" (7) is then padded
  // with 3 spaces, so every help text starts at column width + 4.
  std::size_t width = 0;
  for (const OptionSpec& option : options)
    width = std::max(
        width, option.name.size() + (option.valueName.empty() ? 0 : option.valueName.size() + 1));
  std::string out;
  for (const OptionSpec& option : options) {
    std::string left(option.name);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    out +=
        "  " + left + std::string(width - left.size() + 2, ' ') + std::string(option.help) + "\n";
  }
  return out;
}

long long ParseCount(const std::string& option, const std::string& value, long long max) {
  // Capping the length at 18 digits keeps stoll below 10^18, so it cannot overflow; an empty
  // value, a sign or any other character gives -1, which fails the range check.
  const bool digits =
      !value.empty() && value.size() <= 18 &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  const long long n = digits ? std::stoll(value) : -1;
  if (n < 0 || n > max)
    throw UsageError("option '" + option + "' needs a whole number from 0 to " +
                     std::to_string(max) + ", not '" + value + "'");
  return n;
}

}  // namespace gravix::labdb
