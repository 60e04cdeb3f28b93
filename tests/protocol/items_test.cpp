/*
 * Checks the wire encoding helpers. An integer item is four big-endian two's complement bytes, and
 * DecodeIntegerItem turns those bytes back into the value. A counted string is a four-byte length
 * followed by the raw bytes, embedded NULs included. Decoding fewer than four bytes must end the
 * process through an assert.
 */
#include "protocol/items.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

namespace gravix {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  // Each int is cut to a char, which lets values such as 0xFF be written as plain numbers.
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(WireEncodingTest, IntegerItemsAreBigEndianTwosComplement) {
  const struct {
    std::int32_t value;
    std::string bytes;
  } cases[] = {
      {0, Bytes({0, 0, 0, 0})},
      {1, Bytes({0, 0, 0, 1})},
      {-101, Bytes({0xFF, 0xFF, 0xFF, 0x9B})},
      {-205, Bytes({0xFF, 0xFF, 0xFF, 0x33})},
      {0x01020304, Bytes({1, 2, 3, 4})},
      {std::numeric_limits<std::int32_t>::max(), Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {std::numeric_limits<std::int32_t>::min(), Bytes({0x80, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // out starts as "x" to show that AppendIntegerItem appends after existing text instead of
    // replacing it.
    std::string out = "x";
    AppendIntegerItem(out, c.value);
    EXPECT_EQ(out, "x" + c.bytes);
    // Decoding the expected bytes must give back the value, so each row checks the round trip in
    // both directions.
    EXPECT_EQ(DecodeIntegerItem(c.bytes), c.value);
  }
}

TEST(WireEncodingTest, CountedStringsCarryTheirByteLength) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", Bytes({0, 0, 0, 0})},
      {"7", Bytes({0, 0, 0, 1, '7'})},
      {"ab", Bytes({0, 0, 0, 2, 'a', 'b'})},
      {std::string("a\0b", 3), Bytes({0, 0, 0, 3, 'a', 0, 'b'})},
      {std::string(300, 'q'), Bytes({0, 0, 1, 0x2C}) + std::string(300, 'q')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string out;
    AppendCountedString(out, c.text);
    EXPECT_EQ(out, c.bytes);
  }
}

// The test build keeps asserts on (the build strips NDEBUG): a decode of
// fewer than four bytes stops the program instead of reading past the text.
TEST(WireEncodingDeathTest, ShortIntegerItemIsRefusedByAnAssert) {
  // The threadsafe style runs the death test in a freshly started copy of the test program instead
  // of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string& bytes : {std::string(), Bytes({0}), Bytes({0, 0, 1})}) {
    SCOPED_TRACE(bytes.size());
    // The parentheses are escaped because the expected message is a regular expression matched
    // against the assert text.
    EXPECT_DEATH(DecodeIntegerItem(bytes), "bytes.size\\(\\) >= kIntegerItemSize");
  }
}

}  // namespace
}  // namespace gravix
