// The system event log of the service: entries an administrator must see
// (start failures, database failures, refused clients). When the environment
// variable GRAVIX_EVENT_LOG names a file, entries are appended to it, one
// line each:
//
//   YYYY-MM-DD HH:MM:SS TYPE SOURCE: TEXT
//
// in local time, TYPE "ERROR" or "WARNING", with every line break inside TEXT
// written as one blank. Each entry is a single write(2) to a descriptor opened
// with O_APPEND, so several processes may share the file and lines never
// interleave. Without GRAVIX_EVENT_LOG entries go to syslog(3) with the source
// as ident and priority LOG_ERR or LOG_WARNING.
//
// Threading: every function here is safe to call from any thread at any time,
// also from several threads at once.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace gravix {

// The numbers are the event types callers pass (1 error, 2 warning).
enum class EventType : int { kError = 1, kWarning = 2 };

// Returns one file entry for `local` time, without the ending "\n".
// Pure; exposed for tests.
std::string FormatEventLogLine(const std::tm& local, EventType type, std::string_view source,
                               std::string_view text);

// An event source. Its destination is fixed when it is created (the file of
// GRAVIX_EVENT_LOG at that moment, or syslog), so one object per source and
// process registers the source once. Copying is cheap and keeps the
// destination.
class EventLog {
 public:
  // A source writing to GRAVIX_EVENT_LOG when it is set and not empty,
  // otherwise to syslog.
  explicit EventLog(std::string source);
  // A source writing to the file at `path` whatever the environment says.
  EventLog(std::string source, std::string path);

  // Appends one entry. Never throws: when the file cannot be opened or
  // written, the first such failure of the process is reported on standard
  // error and the entry is lost.
  void Write(EventType type, std::string_view text) const noexcept;

  const std::string& source() const { return source_; }
  // The file entries go to; empty when they go to syslog.
  const std::string& path() const { return path_; }

 private:
  std::string source_;
  std::string path_;
};

}  // namespace gravix
