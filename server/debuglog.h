// The service's debug log: one text line per message, appended to
// "GravixDebug.txt" in the log folder while debug logging is on.
// TGravix::WriteDebugLog is the entry point; WriteLogLine is its line writer.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

inline constexpr const char* kDebugFileName = "GravixDebug.txt";
inline constexpr const char* kDebugTitle = "Socket Debug";
// Messages of this many bytes or more are cut for the file.
inline constexpr std::size_t kDebugMessageLimit = 1024;

// The folder (with a trailing "/") of the service's diagnostic files, the
// debug log and the exception log: the first folder of LOGS_DIRECTORY when
// it is set and not empty (systemd sets it for LogsDirectory=, because the
// program's own folder is read-only there), else `programFolder` unchanged.
std::string LogFolder(const std::string& programFolder);

// The message as the file gets it: whole when shorter than 1024 bytes,
// otherwise its first 1020 bytes followed by "...".
std::string CutDebugMessage(std::string_view message);

}  // namespace gravix

// Appends one line to `fileName`:
//   <message or "???">-><title or "???">->HH:MM:SS<CR LF>
// with the local time read before the file is opened. The file is opened for
// appending (created when missing) and closed again. Returns 1 when the line
// was written, 0 when the file could not be opened (nothing else happens).
// No lock of its own: callers serialise (TGravix::WriteDebugLog holds
// LogSection).
int WriteLogLine(const std::string& fileName, std::string_view message, std::string_view title);
