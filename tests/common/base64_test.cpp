/*
 * Tests EncodeBase64 and DecodeBase64: standard vectors both ways, and a round trip of every byte
 * value at each alignment. The rest pins down the decoder's lenient rules: each group of four is
 * handled on its own, '=' can end a group early, and some in-range non-alphabet characters count
 * as 127 instead of being rejected.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/blowfish.h"

namespace {

using namespace std::string_literals;

// A byte string and its encoded text, used both ways for standard vectors and only for decoding in
// the lenient cases.
struct Pair {
  std::string bytes;
  std::string text;
};

TEST(Base64Test, StandardVectorsBothWays) {
  const Pair cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF"s, "+/+/"},
      {"\0\0\0\0"s, "AAAAAA=="},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Starting at 0, 1 and 2 leaves 256, 255 and 254 bytes, so the last group holds one, zero or two
  // bytes and every padding length is used. The encoder must add no line breaks or blanks.
  for (std::size_t start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    const std::string bytes = all.substr(start);
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
}

// Whitespace, NUL, bytes above 0x7F and other characters outside '+' to 'z' must throw a
// std::runtime_error with that message, not an ECipherException.
TEST(Base64Test, CharactersOutsidePlusToZAreRejected) {
  const std::string bad[] = {
      " AAA",
      "A AA",
      "AAA ",
      "AAAA\r\n",
      "AAAA\nAAAA",
      "*AAA",
      "AA{A",
      "AAA~",
      "AA\x7F"
      "A",
      "\x80"
      "AAA",
      "AAA\xFF",
      "AA\0A"s,
      "AAAA A",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    try {
      DecodeBase64(text);
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException&) {
      ADD_FAILURE() << "a general exception is expected";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid Base64 Character");
    }
  }
}

// Characters between '+' and 'z' that are not in the alphabet, such as ':', '@', '_' and '`',
// decode as 127 instead of throwing.
TEST(Base64Test, NonAlphabetCharactersInRangeCountAs127) {
  const Pair cases[] = {
      // s1 = 127: byte 1 gets 127 >> 4, byte 2 gets (127 << 4) & 0xFF.
      {"\x07\xF0\x00"s, "A:AA"},
      {"\x07\xF0\x00"s, "A@AA"},
      {"\x07\xF0\x00"s, "A_AA"},
      // s3 = 127 fills the low six bits of byte 3: (0 << 6 | 127) & 0xFF.
      {"\x00\x00\x7F"s, "AAA`"},
      // "=" in position 3 ends the group after one byte, whatever follows.
      {"\xFF"s, "===="},
      {"\x00"s, "AB=C"},
      {"\x00"s, "AB=="},
      {"\x00\x10"s, "ABC="},
      // Groups are independent: padding may appear in the middle.
      {"ff", "Zg==Zg=="},
      {"f\x00\x10"s, "Zg==ABC="},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
}

// A last group of one character yields no byte, two yield one byte and three yield two. A trailing
// '=' acts as it does in a full group.
TEST(Base64Test, IncompleteLastGroupDecodesWhatIsThere) {
  const Pair cases[] = {
      {"", "Z"},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9vY"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"f", "Zg="},     {"\xFF"s, "=="},    {"\x00"s, "AB="},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
  // The character check applies to the incomplete group as well.
  EXPECT_THROW(DecodeBase64("Zm9v\n"), std::runtime_error);
  EXPECT_THROW(DecodeBase64("Zm9vZ "), std::runtime_error);
}

}  // namespace
