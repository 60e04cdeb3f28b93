/*
 * Maps bytes to code points and back: bytes outside 0x80-0x9F are their own code point, and the 32
 * bytes in that range go through kHighControls, by index when decoding and by a linear search when
 * encoding. The string functions apply these to each element, and encoding stops at the first
 * character that has no byte.
 */
#include "common/windows1252.h"

#include <array>

namespace gravix {
namespace {

// Characters of the bytes 0x80-0x9F; the undefined bytes keep their own value.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

char32_t Windows1252ToCodePoint(unsigned char byte) {
  // Example: byte 0x85 reads kHighControls[5].
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

std::optional<unsigned char> CodePointToWindows1252(char32_t c) {
  // Code points 0x80-0x9F are not taken by value here; the table decides them, and U+0081 is found
  // at index 1 and becomes 0x81.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

std::u32string DecodeWindows1252(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (const char byte : bytes)
    text.push_back(Windows1252ToCodePoint(static_cast<unsigned char>(byte)));
  return text;
}

std::optional<std::string> EncodeWindows1252(std::u32string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char32_t c : text) {
    const std::optional<unsigned char> byte = CodePointToWindows1252(c);
    // One unencodable character fails the whole string, and no partial result is returned.
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

}  // namespace gravix
