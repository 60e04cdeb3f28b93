/*
 * Converts between a connection cap and the open-file limit it needs: each connection costs three
 * descriptors on top of a fixed reserve of 64. FitConnectionCap lowers the cap only when the limit
 * is below what OpenFileLimitFor asks for.
 */
#include "server/descriptorbudget.h"

#include <algorithm>

namespace gravix {

ConnectionCapFit FitConnectionCap(int maxConnections, std::uint64_t openFileLimit) {
  if (openFileLimit >= OpenFileLimitFor(maxConnections)) return {maxConnections, std::nullopt};
  // Worked example: a cap of 1000 needs 3064 descriptors; a limit of 1000 leaves 936 spare, which
  // allows 312 connections; a limit at or below 64 allows 0.
  const std::uint64_t spare =
      openFileLimit > kReservedDescriptors ? openFileLimit - kReservedDescriptors : 0;
  const int allowed = static_cast<int>(std::min<std::uint64_t>(
      spare / kDescriptorsPerConnection, static_cast<unsigned>(maxConnections)));
  return {allowed, "Gravix: the open file limit of " + std::to_string(openFileLimit) +
                       " descriptors allows " + std::to_string(allowed) +
                       " connections: the connection cap is lowered from " +
                       std::to_string(maxConnections) + " to " + std::to_string(allowed)};
}

std::uint64_t OpenFileLimitFor(int maxConnections) {
  return static_cast<std::uint64_t>(std::max(maxConnections, 0)) * kDescriptorsPerConnection +
         kReservedDescriptors;
}

}  // namespace gravix
