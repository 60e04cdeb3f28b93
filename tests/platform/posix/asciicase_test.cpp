#include "platform/posix/asciicase.h"

#include <gtest/gtest.h>

#include <string>

namespace gravix {
namespace {

// Only A-Z and a-z change: the bytes next to them in ASCII, digits and the
// bytes of UTF-8 text (which a locale-aware toupper could alter) stay.
TEST(AsciiCaseTest, OnlyAsciiLettersChangeCase) {
  const struct {
    std::string text, upper, lower;
  } cases[] = {
      {"", "", ""},
      {"Update_Status", "UPDATE_STATUS", "update_status"},
      {"@AZ[`az{", "@AZ[`AZ{", "@az[`az{"},
      {"xp0007 =", "XP0007 =", "xp0007 ="},
      {"gr\xC3\xBC\xC3\x9F", "GR\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AsciiUpperCase(c.text), c.upper);
    EXPECT_EQ(AsciiLowerCase(c.text), c.lower);
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      EXPECT_EQ(AsciiUpper(c.text[i]), c.upper[i]);
      EXPECT_EQ(AsciiLower(c.text[i]), c.lower[i]);
    }
  }
}

TEST(AsciiCaseTest, EqualityIgnoresOnlyTheCaseOfAsciiLetters) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"dbapi", "DBAPI", true},
      {"OpenCall4", "oPENcALL4", true},
      {"GET", "GET ", false},
      {"GET", "GE", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\xA4", "\xC3\x84", false},  // UTF-8 a and A with umlaut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace gravix
