/*
 * Tests the Windows-1252 conversions in both directions: single bytes to code points and back,
 * whole byte strings decoded to UTF-32 and encoded again, and refusal of characters that have no
 * byte. SystemDecode gets iconv's decoding of one byte so each defined byte can be checked against
 * it; if the system has no CP1252 converter, that test is skipped rather than failed. The five
 * bytes in the undefined set are left out of that comparison but must still decode and round-trip
 * like every other byte.
 */
#include "common/windows1252.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <set>
#include <string>

namespace gravix {
namespace {

// The system's own converter, as a second opinion on the defined bytes.
std::optional<char32_t> SystemDecode(unsigned char byte) {
  // iconv_open returns (iconv_t)-1 when it cannot convert between the two encodings, and nullopt
  // makes the caller skip the test.
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  std::size_t inLeft = 1, outLeft = sizeof out;
  const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // One byte must yield exactly one four-byte UTF-32 unit, so both a failed call and any unused
  // output space give nullopt.
  if (rc == static_cast<std::size_t>(-1) || outLeft != 0) return std::nullopt;
  // out[3] is widened before the 24-bit shift because a promoted int would overflow for values of
  // 128 and up.
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                               static_cast<std::uint32_t>(out[3]) << 24);
}

TEST(Windows1252Test, KnownCharacters) {
  const struct {
    unsigned char byte;
    char32_t c;
  } cases[] = {
      {0x00, 0x0000}, {0x41, U'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x99, 0x2122},
      {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xC4, 0x00C4}, {0xFF, 0x00FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Windows1252ToCodePoint(c.byte), c.c);
    EXPECT_EQ(CodePointToWindows1252(c.c), c.byte);
  }
}

TEST(Windows1252Test, AgreesWithTheSystemOnEveryDefinedByte) {
  const std::set<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  int compared = 0;
  for (int b = 0; b < 256; ++b) {
    if (undefined.count(b) != 0) continue;
    const std::optional<char32_t> expected = SystemDecode(static_cast<unsigned char>(b));
    if (!expected) GTEST_SKIP() << "the system has no CP1252 converter";
    SCOPED_TRACE(b);
    EXPECT_EQ(Windows1252ToCodePoint(static_cast<unsigned char>(b)), *expected);
    ++compared;
  }
  // 256 bytes minus the five skipped leaves 251.
  EXPECT_EQ(compared, 251);
}

TEST(Windows1252Test, EveryByteStringComesBackUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string samples[] = {
      all,
      "\x80\x81\x8D\x8F\x90\x9D\xFF",
      "\xC3\x28",              // a UTF-8 lead byte followed by no continuation
      "\xE2\x82",              // a cut-off three-byte sequence
      "\xED\xA0\x80",          // an encoded surrogate
      "\xF8\x88\x80\x80\x80",  // a five-byte form
      "pass\xA7word\xB5",
      "",
  };
  for (const std::string& bytes : samples) {
    SCOPED_TRACE(bytes);
    const std::u32string text = DecodeWindows1252(bytes);
    // Equal lengths show that each byte becomes exactly one character, even when the samples hold
    // malformed UTF-8 sequences.
    EXPECT_EQ(text.size(), bytes.size());
    EXPECT_EQ(EncodeWindows1252(text), bytes);
  }

  // Distinct bytes are distinct characters, so nothing is merged on the way.
  const std::u32string decoded = DecodeWindows1252(all);
  EXPECT_EQ(std::set<char32_t>(decoded.begin(), decoded.end()).size(), 256u);
}

TEST(Windows1252Test, CharactersWithoutAByteAreRefused) {
  const char32_t refused[] = {0x0080, 0x008A, 0x009F,  0x0100,  0x20AD,
                              0xFFFD, 0xD800, 0x1F600, 0x110000};
  for (const char32_t c : refused) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_EQ(CodePointToWindows1252(c), std::nullopt);
    // One unmappable character makes the whole encode return nullopt; it is not dropped or
    // replaced.
    EXPECT_EQ(EncodeWindows1252(std::u32string(U"ok") + c), std::nullopt);
  }
  EXPECT_EQ(EncodeWindows1252(U"\u20ACuro \u2122"), std::string("\x80uro \x99"));
}

}  // namespace
}  // namespace gravix
