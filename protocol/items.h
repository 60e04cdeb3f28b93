// The protocol's two wire items: the Integer item (a signed 32-bit value,
// most significant byte first, two's complement) and the counted string (an
// Integer item n, then n bytes). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// Size in bytes of one Integer item.
inline constexpr std::size_t kIntegerItemSize = 4;

// Appends the 4 bytes of `value` in network byte order.
void AppendIntegerItem(std::string& out, std::int32_t value);
// Appends the Integer item of `text`'s byte length, then its bytes.
// REQUIRES: text.size() <= INT32_MAX.
void AppendCountedString(std::string& out, std::string_view text);
// The value of the Integer item in the first 4 bytes of `bytes`.
// REQUIRES: bytes.size() >= 4.
std::int32_t DecodeIntegerItem(std::string_view bytes);

}  // namespace gravix
