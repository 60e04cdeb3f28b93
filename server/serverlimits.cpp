// Parsing of the limits' text form: a table of the fields by name, each with
// the largest value it takes and how it is stored.
#include "server/serverlimits.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

namespace gravix {
namespace {

// A duration beyond this many milliseconds (about 24 days) would only risk
// an overflow when it is added to a clock reading; no limit needs more.
constexpr std::uint64_t kMaxDurationMs = std::numeric_limits<std::int32_t>::max();

// One row of the parse table: the name as written in the text, the largest value ParseNumber
// accepts for it, and a setter that stores the parsed value into the matching ServerLimits member.
// The cap is chosen so that the setter's cast can never change the value.
struct LimitField {
  std::string_view name;
  std::uint64_t maxValue;
  std::function<void(ServerLimits&, std::uint64_t)> set;
};

// The largest value of T, widened to 64 bits: 2147483647 for an int field.
template <typename T>
constexpr std::uint64_t MaxOf() {
  return static_cast<std::uint64_t>(std::numeric_limits<T>::max());
}

// Binds a millisecond member under a name that ends in "Ms". The member's name has no such suffix.
// The cap of kMaxDurationMs keeps the cast to int64 exact.
LimitField Duration(std::string_view name, std::chrono::milliseconds ServerLimits::*field) {
  return {name, kMaxDurationMs, [field](ServerLimits& l, std::uint64_t v) {
            l.*field = std::chrono::milliseconds(static_cast<std::int64_t>(v));
          }};
}

// Binds a plain numeric member with its type's own maximum as the cap, so static_cast<T> keeps the
// value. For example, maxUnauthenticated (an int) takes 2147483647, and 2147483648 is refused. A
// negative value cannot be written, since only digits parse.
template <typename T>
LimitField Number(std::string_view name, T ServerLimits::*field) {
  return {name, MaxOf<T>(),
          [field](ServerLimits& l, std::uint64_t v) { l.*field = static_cast<T>(v); }};
}

// Built once, on the first call, as a function-local static. The lookup scans the whole table, so
// the order of entries does not matter to parsing.
const std::vector<LimitField>& Fields() {
  static const std::vector<LimitField> fields = {
      Number("guessFreeRejections", &ServerLimits::guessFreeRejections),
      Duration("guessWindowMs", &ServerLimits::guessWindow),
      Duration("guessFirstDelayMs", &ServerLimits::guessFirstDelay),
      Duration("guessMaxDelayMs", &ServerLimits::guessMaxDelay),
      Number("guessTableSize", &ServerLimits::guessTableSize),
      Number("maxUnauthenticated", &ServerLimits::maxUnauthenticated),
      Number("maxUnauthenticatedPerAddress", &ServerLimits::maxUnauthenticatedPerAddress),
      Number("maxConnections", &ServerLimits::maxConnections),
      Duration("refusedReportIntervalMs", &ServerLimits::refusedReportInterval),
      Duration("countedStringTimeLimitMs", &ServerLimits::countedStringTimeLimit),
      Duration("statementTimeLimitMs", &ServerLimits::statementTimeLimit),
      Number("sqliteHeapLimit", &ServerLimits::sqliteHeapLimit),
      Number("maxBufferedResult", &ServerLimits::maxBufferedResult),
      Number("maxBufferedTotal", &ServerLimits::maxBufferedTotal),
      Number("debugFileRotateSize", &ServerLimits::debugFileRotateSize),
  };
  return fields;
}

// The value of a run of decimal digits no larger than `maxValue`; nothing
// for an empty run, another character or a larger value.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t maxValue) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before the multiplication could pass maxValue. With maxValue 2147483647 and value
    // 214748364, digit 8 gives (2147483647-8)/10 = 214748363, which is smaller than the value, so
    // it is refused. Digit 7 gives 214748364, which is not smaller, so 2147483647 is accepted.
    // Leading zeros are allowed ("007" is 7).
    if (value > (maxValue - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Each pair overrides one field of a default-constructed ServerLimits. Names are matched exactly:
// no trimming and no case folding, so " guessWindowMs=1" is an unknown name. A trailing comma
// leaves an empty last pair, which fails as not name=value. A pair like "name=" fails as not a
// number.
std::optional<ServerLimits> ParseServerLimits(std::string_view text, std::string& error) {
  ServerLimits limits;
  if (text.empty()) return limits;
  // Holds views of the table's own names, which live in static storage, not views of `text`.
  std::set<std::string_view> seen;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view pair = text.substr(pos, comma - pos);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      error = "'" + std::string(pair) + "' is not of the form name=value";
      return std::nullopt;
    }
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    const LimitField* field = nullptr;
    for (const LimitField& f : Fields()) {
      if (f.name == name) field = &f;
    }
    if (field == nullptr) {
      error = "unknown limit '" + std::string(name) + "'";
      return std::nullopt;
    }
    // The repeat is found before the value is parsed, so "a=1,a=x" reports the repeat, not the bad
    // value.
    if (!seen.insert(field->name).second) {
      error = "limit '" + std::string(name) + "' is given twice";
      return std::nullopt;
    }
    const std::optional<std::uint64_t> number = ParseNumber(value, field->maxValue);
    if (!number) {
      error = "limit '" + std::string(name) + "': '" + std::string(value) +
              "' is not a decimal number from 0 to " + std::to_string(field->maxValue);
      return std::nullopt;
    }
    // Fields already set are thrown away if a later pair fails, because the whole result is then
    // nothing.
    field->set(limits, *number);
    // The last pair has no comma after it. `comma` was set to the end, so the loop stops here.
    if (comma == text.size()) break;
    pos = comma + 1;
  }
  return limits;
}

ServerLimits ServerLimitsFromEnvironment() {
  const char* text = std::getenv(kServerLimitsVariable);
  // An unset or empty variable gives the defaults without parsing.
  if (text == nullptr || *text == '\0') return ServerLimits{};
  std::string error;
  std::optional<ServerLimits> limits = ParseServerLimits(text, error);
  if (!limits) throw std::invalid_argument(std::string(kServerLimitsVariable) + ": " + error);
  return *limits;
}

}  // namespace gravix
