/*
 * Checks ConstantTimeEquals as a plain byte comparison. Every case runs in both argument orders,
 * so the result must be symmetric, and length counts, so prefixes, extensions and a trailing NUL
 * compare unequal.
 */
#include "common/constanttimeequals.h"

#include <gtest/gtest.h>

#include <string>

namespace gravix {
namespace {

struct Case {
  const char* name;
  std::string a;
  std::string b;
  bool equal;
};

TEST(ConstantTimeEqualsTest, SameBytesOnly) {
  const std::string longer(300, 'p');
  // Strings holding NUL are built with an explicit length, since a plain literal would stop at the
  // first NUL.
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same text", "ravenbox", "ravenbox", true},
      {"empty against text", "", "ravenbox", false},
      {"text against empty", "ravenbox", "", false},
      {"first byte differs", "Ravenbox", "ravenbox", false},
      {"last byte differs", "ravenboy", "ravenbox", false},
      {"prefix", "raven", "ravenbox", false},
      {"extension", "ravenbox!", "ravenbox", false},
      {"trailing NUL is a byte", std::string("ravenbox\0", 9), "ravenbox", false},
      {"NUL inside, same", std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"NUL inside, differs after it", std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"high bytes", "\xff\x80", "\xff\x80", true},
      {"high bit only", "\xff", "\x7f", false},
      {"long, last differs", longer, longer.substr(0, 299) + "q", false},
      {"long, same", longer, longer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal);
    // The swapped call catches any dependence on which argument is longer or empty.
    EXPECT_EQ(ConstantTimeEquals(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace gravix
