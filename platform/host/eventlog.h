// The system event log of the service: entries an administrator must see
// (start failures, database failures, refused clients). When the program's
// event log variable (an environment variable it names, see
// EventLog::FromEnvironment) names a file, entries are appended to it, one
// line each:
//
//   YYYY-MM-DD HH:MM:SS TYPE SOURCE: TEXT
//
// in local time, TYPE "ERROR" or "WARNING", with every line break inside TEXT
// written as one blank. Each entry is a single write(2) to a descriptor opened
// with O_APPEND, so several processes may share the file and lines never
// interleave. Without that file entries go to the systemd journal when
// it runs (its socket /run/systemd/journal/socket exists), as the fields of
// JournalFields; otherwise, and for an entry the journal refuses, to syslog(3)
// with the source as ident and priority LOG_ERR or LOG_WARNING.
//
// Threading: every function here is safe to call from any thread at any time,
// also from several threads at once.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gravix {

// The numbers are the event types callers pass (1 error, 2 warning).
enum class EventType : int { kError = 1, kWarning = 2 };

// Fields an entry carries in the journal besides its own, as name and
// value ("GRAVIX_PEER", "192.0.2.7").
using EventFields = std::vector<std::pair<std::string, std::string>>;

// Where the entries of an EventLog go.
enum class EventDestination { kFile, kJournal, kSyslog };

// Returns one file entry for `local` time, without the ending "\n".
// Pure; exposed for tests.
std::string FormatEventLogLine(const std::tm& local, EventType type, std::string_view source,
                               std::string_view text);

// True for a name the journal accepts for a field: 1 to 64 characters, upper
// case letters, digits and "_", not starting with a digit or "_". Pure.
bool IsJournalFieldName(std::string_view name);

// The journal fields of one entry, each "NAME=value": MESSAGE= the text
// (line breaks kept), PRIORITY=3 for an error or 4 for a warning,
// SYSLOG_IDENTIFIER= the source, GRAVIX_EVENT_TYPE=1 or 2, then the `extra`
// fields in their order. An extra field whose name is not valid, or that
// repeats one of the four, is left out. Pure; exposed for tests.
std::vector<std::string> JournalFields(EventType type, std::string_view source,
                                       std::string_view text, const EventFields& extra = {});

// An event source. Its destination is fixed when it is created (the file of
// event log variable at that moment, the journal, or syslog), so one object per
// source and process registers the source once. Copying is cheap and keeps
// the destination.
class EventLog {
 public:
  // A source writing to the file named by the environment variable
  // `fileVariable` when it is set and not empty, otherwise to the journal
  // when it runs, otherwise to syslog.
  static EventLog FromEnvironment(std::string source, const std::string& fileVariable);
  // A source writing to the file at `path` whatever the environment says.
  EventLog(std::string source, std::string path);

  // Appends one entry. Never throws: when the file cannot be opened or
  // written, the first such failure of the process is reported on standard
  // error and the entry is lost.
  void Write(EventType type, std::string_view text) const noexcept;
  // The same with `extra` journal fields (see JournalFields). The file line
  // and syslog have no place for them and leave them out.
  void Write(EventType type, std::string_view text, const EventFields& extra) const noexcept;

  const std::string& source() const { return source_; }
  EventDestination destination() const { return destination_; }
  // The file entries go to; empty unless the destination is kFile.
  const std::string& path() const { return path_; }

 private:
  std::string source_;
  std::string path_;
  EventDestination destination_ = EventDestination::kSyslog;
};

}  // namespace gravix
