// Event log entries to a shared file, the journal or syslog.
#include "platform/host/eventlog.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <syslog.h>
// Entries carry no CODE_FILE/CODE_LINE/CODE_FUNC of this writer: they would
// name the build folder and the same line for every entry.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace gravix {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// The journal when its socket exists now, else syslog.
EventDestination SystemDestination() {
  return ::access(kJournalSocket, F_OK) == 0 ? EventDestination::kJournal
                                             : EventDestination::kSyslog;
}

void ReportFailureOnce(const std::string& path, int error) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  std::fprintf(stderr, "event log %s cannot be written: %s\n", path.c_str(), std::strerror(error));
}

// syslog keeps the ident pointer it is given, so every ident lives as long
// as the process; openlog is repeated per entry because sources differ.
void WriteSyslog(const std::string& source, EventType type, std::string_view text) {
  static std::mutex mutex;
  static std::set<std::string> idents;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string& ident = *idents.insert(source).first;
  openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
  std::string message(text);
  syslog(type == EventType::kWarning ? LOG_WARNING : LOG_ERR, "%s", message.c_str());
}

// False when the journal refused the entry.
bool WriteJournal(const std::string& source, EventType type, std::string_view text,
                  const EventFields& extra) {
  const std::vector<std::string> fields = JournalFields(type, source, text, extra);
  std::vector<iovec> parts(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    parts[i].iov_base = const_cast<char*>(fields[i].data());
    parts[i].iov_len = fields[i].size();
  }
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace

bool IsJournalFieldName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '_' || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::vector<std::string> JournalFields(EventType type, std::string_view source,
                                       std::string_view text, const EventFields& extra) {
  const bool warning = type == EventType::kWarning;
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + std::string(text));
  fields.push_back(warning ? "PRIORITY=4" : "PRIORITY=3");
  fields.push_back("SYSLOG_IDENTIFIER=" + std::string(source));
  fields.push_back(warning ? "GRAVIX_EVENT_TYPE=2" : "GRAVIX_EVENT_TYPE=1");
  for (const auto& [name, value] : extra) {
    if (!IsJournalFieldName(name) || name == "MESSAGE" || name == "PRIORITY" ||
        name == "SYSLOG_IDENTIFIER" || name == "GRAVIX_EVENT_TYPE") {
      continue;
    }
    fields.push_back(name + "=" + value);
  }
  return fields;
}

std::string FormatEventLogLine(const std::tm& local, EventType type, std::string_view source,
                               std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += type == EventType::kWarning ? "WARNING " : "ERROR ";
  line += source;
  line += ": ";
  // One line per entry: CR LF, a lone CR and a lone LF each become one blank.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += ' ';
    } else if (c == '\n') {
      line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

EventLog EventLog::FromEnvironment(std::string source, const std::string& fileVariable) {
  const char* path = std::getenv(fileVariable.c_str());
  return EventLog(std::move(source), path != nullptr ? std::string(path) : std::string());
}

EventLog::EventLog(std::string source, std::string path)
    : source_(std::move(source)), path_(std::move(path)) {
  destination_ = path_.empty() ? SystemDestination() : EventDestination::kFile;
}

void EventLog::Write(EventType type, std::string_view text) const noexcept {
  Write(type, text, EventFields{});
}

void EventLog::Write(EventType type, std::string_view text,
                     const EventFields& extra) const noexcept {
  try {
    if (destination_ == EventDestination::kJournal && WriteJournal(source_, type, text, extra))
      return;
    if (destination_ != EventDestination::kFile) {
      WriteSyslog(source_, type, text);
      return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatEventLogLine(local, type, source_, text) + "\n";

    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      ReportFailureOnce(path_, errno);
      return;
    }
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size()))
      ReportFailureOnce(path_, written < 0 ? errno : EIO);
    ::close(fd);
  } catch (...) {
    // Only allocation can throw here; an entry is not worth ending the caller.
    ReportFailureOnce(path_, ENOMEM);
  }
}

}  // namespace gravix
