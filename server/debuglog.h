// The service's debug log: one text line per message, appended to
// "GravixDebug.txt" in the log folder while debug logging is on. Only its
// owner may read it (the lines can carry decrypted values), and it is
// rotated once it would grow beyond a size limit, to "GravixDebug.1.txt"
// beside it, so that it cannot fill the disk the database lives on.
// TGravix::WriteDebugLog is the entry point; WriteLogLine is its line writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/serverlimits.h"

namespace gravix {

inline constexpr const char* kDebugFileName = "GravixDebug.txt";
inline constexpr const char* kDebugTitle = "Socket Debug";
// Messages of this many bytes or more are cut for the file.
inline constexpr std::size_t kDebugMessageLimit = 1024;

// The variable systemd sets to the folders of LogsDirectory=.
inline constexpr const char* kLogsFolderVariable = "LOGS_DIRECTORY";

// The folder (with a trailing "/") of the service's diagnostic files, the
// debug log and the exception log: the first folder of LOGS_DIRECTORY when
// it is set and not empty (systemd sets it for LogsDirectory=, because the
// program's own folder is read-only there), else `programFolder` unchanged.
std::string LogFolder(const std::string& programFolder);

// The message as the file gets it: whole when shorter than 1024 bytes,
// otherwise its first 1020 bytes followed by "...".
std::string CutDebugMessage(std::string_view message);

// The name a debug log is rotated to: `fileName` with ".1" put before the
// extension of its last component ("/x/GravixDebug.txt" gives
// "/x/GravixDebug.1.txt"), or at its end when that component has none.
std::string RotatedLogFileName(const std::string& fileName);

}  // namespace gravix

// Appends one line to `fileName`:
//   <message or "???">-><title or "???">->HH:MM:SS<CR LF>
// with the local time read before the file is opened. The file is opened for
// appending (created when missing) and closed again; on opening, its mode is
// set to 0600 whatever it was. When the file holds something and the line
// would make it larger than `rotateSize` bytes, it is first renamed to
// RotatedLogFileName (replacing the previous one) and the line starts a new
// file; when it cannot be renamed it is emptied instead. Returns 1 when the
// line was written; 0, writing nothing, when the file cannot be opened, is
// not a regular file (a symbolic link is not followed), or its mode cannot
// be set. No lock of its own: callers serialise (TGravix::WriteDebugLog
// holds LogSection).
int WriteLogLine(const std::string& fileName, std::string_view message, std::string_view title,
                 std::uint64_t rotateSize = gravix::ServerLimits{}.debugFileRotateSize);
