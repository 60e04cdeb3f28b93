/*
 * Encodes and decodes Base64 with the standard alphabet. Decoding looks up each character in a
 * table covering "+" to "z", built at compile time from the alphabet, and Value throws for any
 * character outside that span. Both directions work in groups: three bytes to four characters, and
 * four characters back to at most three bytes.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values of "+" (0x2B) to "z" (0x7A); non-alphabet characters in that range
// are 127, which spills into the decoded bytes rather than being rejected.
constexpr char kFirst = '+';
constexpr char kLast = 'z';
// Table slots are indexed from kFirst. Every slot starts at 127, then each alphabet character's
// slot is given its position, 0 to 63.
constexpr std::array<std::uint8_t, kLast - kFirst + 1> MakeDecodeTable() {
  std::array<std::uint8_t, kLast - kFirst + 1> table{};
  for (auto& v : table) v = 127;
  for (std::uint8_t i = 0; i < 64; ++i) table[kAlphabet[i] - kFirst] = i;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

std::uint32_t Value(char ch) {
  // The range check comes before indexing, so the table is never read out of bounds.
  if (ch < kFirst || ch > kLast) throw std::runtime_error("Invalid Base64 Character");
  return kDecode[ch - kFirst];
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Four characters for every started group of three bytes: 1 byte reserves 4, and 4 bytes reserve
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (n > 1) group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    if (n > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    // Example: "M" (0x4D) gives the group 0x4D0000, whose top six bits are 19 ("T") and whose next
    // six are 16 ("Q"), then "==", so "TQ==".
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += n > 1 ? kAlphabet[group >> 6 & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::string_view group = text.substr(i, 4);
    std::uint32_t s[4] = {0, 0, 0, 0};
    // Every character is looked up, padding and the lone character of a one-character group
    // included, so those can still throw.
    for (std::size_t j = 0; j < group.size(); ++j) s[j] = Value(group[j]);
    // A missing character (short last group) ends the group like "=".
    const bool has3 = group.size() > 2 && group[2] != '=';
    const bool has4 = has3 && group.size() > 3 && group[3] != '=';
    // A group of one character gives no byte.
    if (group.size() < 2) break;
    // "TQ==" gives (19 << 2) | (16 >> 4) = 77, which is "M". The mask keeps only the low 8 bits,
    // since the shifts and any 127 values reach past one byte.
    out += static_cast<char>((s[0] << 2 | s[1] >> 4) & 0xFF);
    if (!has3) continue;
    out += static_cast<char>((s[1] << 4 | s[2] >> 2) & 0xFF);
    if (!has4) continue;
    out += static_cast<char>((s[2] << 6 | s[3]) & 0xFF);
  }
  return out;
}
