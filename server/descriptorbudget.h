// How many connections the process's open-file limit allows. Each
// connection may hold three descriptors at once: its socket, the database
// and the database's journal; the rest of the process (standard streams,
// listeners, the metrics endpoint and its connections, log files, the
// journal's socket, the listeners' spare descriptors) keeps a fixed reserve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gravix {

inline constexpr int kDescriptorsPerConnection = 3;
inline constexpr int kReservedDescriptors = 64;

// The connection cap that fits.
struct ConnectionCapFit {
  int maxConnections;
  // Says that and why the cap was lowered; unset when the configured cap
  // fits.
  std::optional<std::string> warning;
};

// Fits `maxConnections` to `openFileLimit` descriptors: unchanged when the
// limit allows that many, otherwise lowered to what it allows (zero when
// the limit does not even cover the reserve).
ConnectionCapFit FitConnectionCap(int maxConnections, std::uint64_t openFileLimit);

// The open-file limit that `maxConnections` connections need.
std::uint64_t OpenFileLimitFor(int maxConnections);

}  // namespace gravix
