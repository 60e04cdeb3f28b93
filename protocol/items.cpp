/*
 * Encodes and decodes the Integer item byte by byte, so the wire order is most significant byte
 * first whatever the host's byte order. A counted string reuses that item for its length.
 */
#include "protocol/items.h"

#include <cassert>
#include <cstdint>

namespace gravix {

void AppendIntegerItem(std::string& out, std::int32_t value) {
  // Shifting an unsigned copy avoids shifting a negative value; -1 goes out as four 0xFF bytes.
  const auto u = static_cast<std::uint32_t>(value);
  const char bytes[kIntegerItemSize] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                                        static_cast<char>(u >> 8), static_cast<char>(u)};
  out.append(bytes, kIntegerItemSize);
}

void AppendCountedString(std::string& out, std::string_view text) {
  assert(text.size() <= static_cast<std::size_t>(INT32_MAX));
  AppendIntegerItem(out, static_cast<std::int32_t>(text.size()));
  out.append(text);
}

std::int32_t DecodeIntegerItem(std::string_view bytes) {
  assert(bytes.size() >= kIntegerItemSize);
  const auto b = [&](int i) {
    // Through unsigned char first, so 0xFF becomes 255 rather than a sign-extended value filling
    // the high bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}

}  // namespace gravix
