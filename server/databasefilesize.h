// The size of the lab database file, for the status page. Safe from any
// thread; reads only the file's metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gravix {

// The size in bytes of the file at `path` (a write-ahead log beside it is
// not counted); nothing when it cannot be read (missing, not permitted).
std::optional<std::uint64_t> DatabaseFileSize(const std::string& path);

}  // namespace gravix
