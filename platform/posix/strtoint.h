// Text to integer conversion for settings and command lines: optional
// leading blanks, an optional sign, then decimal digits or a hexadecimal
// number after "$" or "0x", and nothing after it.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gravix {

// Raised by StrToInt for a text that does not convert. The message reads
// "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the value of `text`, or nullopt when it does not convert.
// Accepted: blanks (' '), then '+' or '-', then either decimal digits whose
// value fits a signed 32-bit integer, or "$", "0x" or "0X" followed by at
// most 8 significant hexadecimal digits (read as an unsigned 32-bit pattern,
// so "$FFFFFFFF" is -1). Trailing characters of any kind, an empty digit
// run or an overflow make the text not convert.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, but throws EConvertError when the text does not convert.
std::int32_t StrToInt(std::string_view text);

}  // namespace gravix
