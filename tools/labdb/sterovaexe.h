// The stand-in for the laboratory application's program file "Sterova.exe":
// a minimal valid 32-bit Windows program (its entry returns 0) that carries a
// version resource, so that the configuration tool's check of the
// application's version reads a real file. Pure functions except
// WriteSterovaExe; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gravix::labdb {

// The version the stand-in carries unless told otherwise.
inline constexpr char kDefaultLabVersion[] = "1.0.0.3";

// The program file's bytes. With a `fileVersion`, its version resource has
// one string table (US English, Windows Latin-1) whose "FileVersion" is that
// text exactly, and a fixed part holding the first four numbers found in it;
// without one, the file has no resources at all.
std::vector<std::uint8_t> BuildSterovaExe(const std::optional<std::string>& fileVersion);

// Writes BuildSterovaExe(fileVersion) to `path`, replacing the contents of
// any file there (not following a symbolic link), and syncs it to disk.
// Throws std::runtime_error naming the path and the reason when the file
// cannot be written; a partly written file is left to the caller.
void WriteSterovaExe(const std::string& path, const std::optional<std::string>& fileVersion);

}  // namespace gravix::labdb
