/*
 * Checks TryStrToInt and StrToInt against one table: each text either converts to the listed
 * 32-bit value or is refused, and the two must agree, the optional being empty exactly where
 * StrToInt throws EConvertError. A second test pins the exception's message text.
 */
#include "platform/posix/strtoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace gravix {
namespace {

struct ConvertCase {
  std::string text;
  std::optional<std::int32_t> expected;
};

// Accepted forms per the table are leading blanks (not tabs), one sign, and decimal, '$' or '0x'
// hex. Hex may fill all 32 bits, so $FFFFFFFF reads as -1, while 2147483648 in decimal overflows.
// Any trailing character, embedded NUL or empty digit run is refused.
TEST(StrToIntTest, ConvertsOrRejectsByThePlatformRules) {
  const ConvertCase cases[] = {
      {"51007", 51007},
      {"0", 0},
      {"00051007", 51007},
      {"   51007", 51007},
      {"+80", 80},
      {"-1", -1},
      {"  -42", -42},
      {"$C73F", 0xC73F},
      {"$c73f", 0xC73F},
      {"0xC73F", 0xC73F},
      {"0XC73F", 0xC73F},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$0000000010", 16},  // leading zeros are not significant digits
      // Not converting:
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"(NULL)", std::nullopt},
      {"12abc", std::nullopt},
      {"51007 ", std::nullopt},
      {"\t51007", std::nullopt},
      {"51 007", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"- 5", std::nullopt},
      {"--5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1G", std::nullopt},
      {"$100000000", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"5.0", std::nullopt},
      {std::string("51\0"
                   "07",
                   5),
       std::nullopt},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    EXPECT_EQ(TryStrToInt(c.text), c.expected);
    if (c.expected) {
      EXPECT_EQ(StrToInt(c.text), *c.expected);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

TEST(StrToIntTest, ErrorMessageQuotesTheText) {
  try {
    StrToInt("(NULL)");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'(NULL)' is not a valid integer value");
  }
}

}  // namespace
}  // namespace gravix
