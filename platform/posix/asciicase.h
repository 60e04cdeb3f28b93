// Letter case of ASCII text. Only the letters A-Z and a-z change or compare
// equal across case; every other byte (UTF-8 included) is left as it is, so
// the result does not depend on the locale. Pure functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

// `c` with a-z turned into A-Z.
char AsciiUpper(char c);
// `c` with A-Z turned into a-z.
char AsciiLower(char c);

// `text` with a-z turned into A-Z.
std::string AsciiUpperCase(std::string text);
// `text` with A-Z turned into a-z.
std::string AsciiLowerCase(std::string text);

// True when `a` and `b` have the same length and differ at most in the case
// of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace gravix
