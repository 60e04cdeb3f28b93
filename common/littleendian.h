// Little-endian 32-bit words in byte buffers, as the cipher's block and
// digest functions lay them out. Pure functions, safe from any thread.
#pragma once

#include <cstdint>

namespace gravix {

inline std::uint32_t LoadLE(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void StoreLE(std::uint32_t w, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace gravix
