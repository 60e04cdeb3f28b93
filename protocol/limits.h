// The protocol's fixed sizes and its default port. Constants only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gravix {

// The most bytes that may precede the line feed of a command line; the
// server ends a connection whose line is longer.
inline constexpr std::size_t kMaxCommandLineLength = 16384;

// The longest counted string the server accepts from a client.
inline constexpr std::int32_t kMaxCountedStringLength = 1048576;

// The port a server listens on when its settings name none, as a number and
// as the text stored in the settings table.
inline constexpr std::uint16_t kDefaultPortNumber = 51007;
inline constexpr const char* kDefaultPortText = "51007";

}  // namespace gravix
