/*
 * Builds the administrator's text for a failed service start or stop: a phrase for the manager's
 * error code, then facts from the active backend. Under systemd it asks the bus for the unit's
 * Result and reads the unit's recent journal lines. With the folder backend it reports the exit
 * code of a stopped service and the last event-log entry, from a file or the journal. Each lookup
 * yields nothing on failure, so a missing fact just leaves its line out.
 */
#include "admin/servicefailure.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "admin/servicesite.h"
#include "common/servicelocations.h"
#include "platform/host/eventlog.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"
#include "platform/service/systemdservice.h"

namespace gravix {
namespace {

// The MESSAGE fields of the last `count` journal entries that match
// `matches` (each a group of fields that must all match; the groups are
// alternatives), oldest first. Empty when the journal cannot be opened.
std::vector<std::string> LastJournalMessages(const std::vector<std::vector<std::string>>& matches,
                                             std::size_t count) {
  sd_journal* raw = nullptr;
  if (sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM) < 0) return {};
  // The journal is closed on every return below, including the early ones after a failed match.
  const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> journal(raw, sd_journal_close);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    // A disjunction between groups makes them alternatives, while fields within a group must all
    // match; {{A},{B,C}} selects A or (B and C).
    if (i > 0 && sd_journal_add_disjunction(raw) < 0) return {};
    for (const std::string& field : matches[i]) {
      if (sd_journal_add_match(raw, field.data(), field.size()) < 0) return {};
    }
  }
  std::vector<std::string> newestFirst;
  if (sd_journal_seek_tail(raw) < 0) return {};
  // Walks backwards from the tail, so the vector fills newest first. Entries without a MESSAGE
  // field are skipped and do not count towards `count`.
  while (newestFirst.size() < count && sd_journal_previous(raw) > 0) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(raw, "MESSAGE", &data, &length) < 0) continue;
    std::string_view field(static_cast<const char*>(data), length);
    // The journal returns the field as "MESSAGE=text", so the name and equals sign are stripped.
    field.remove_prefix(std::string_view("MESSAGE=").size());
    newestFirst.emplace_back(field);
  }
  return {newestFirst.rbegin(), newestFirst.rend()};
}

// The Result property of the service unit `unit` ("exit-code", "timeout",
// ...), or nullopt when systemd cannot be asked.
std::optional<std::string> UnitResult(const std::string& unit) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return std::nullopt;
  const std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> bus(raw,
                                                                         sd_bus_flush_close_unref);
  char* path = nullptr;
  // The unit name is escaped into a bus object path under systemd's unit prefix. The returned
  // string is allocated by the library, hence the free-owning pointer below.
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0)
    return std::nullopt;
  const std::unique_ptr<char, decltype(&free)> ownedPath(path, free);
  char* text = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r =
      sd_bus_get_property_string(bus.get(), "org.freedesktop.systemd1", path,
                                 "org.freedesktop.systemd1.Service", "Result", &error, &text);
  // The error is freed before the result is checked, so it is released on both the success and
  // failure paths.
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  const std::unique_ptr<char, decltype(&free)> owned(text, free);
  return std::string(text);
}

void AppendLines(std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) out += "\n" + line;
}

void AppendSystemdFacts(std::string& out, const std::string& name) {
  const std::string unit = SystemdServices::UnitName(name);
  if (const std::optional<std::string> result = UnitResult(unit); result && !result->empty())
    out += "\n" + unit + ": result " + *result;
  // The service's own lines and systemd's lines about the unit, as
  // "systemctl status" gathers them.
  AppendLines(out, LastJournalMessages({{"_SYSTEMD_UNIT=" + unit}, {"UNIT=" + unit, "_PID=1"}},
                                       kReasonJournalLines));
}

void AppendFolderFacts(std::string& out, const std::string& name) {
  if (const auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ)) {
    if (const auto service = manager->OpenService(name, SERVICE_QUERY_STATUS)) {
      // The exit code is shown only when the service is stopped; any other state leaves it out.
      const std::optional<ServiceStatus> status = service->QueryStatus();
      if (status && status->currentState == SERVICE_STOPPED)
        out += "\nExit status: " + std::to_string(status->exitCode);
    }
  }
  // The service's event log, where it says why it ended.
  const EventLog log = ServiceEventLog(name);
  std::string last;
  // Only file and journal destinations are read; any other destination leaves `last` empty and
  // adds no line.
  if (log.destination() == EventDestination::kFile) {
    std::ifstream in(log.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    last = LastEventEntry(text, name);
  } else if (log.destination() == EventDestination::kJournal) {
    const std::vector<std::string> messages =
        LastJournalMessages({{"SYSLOG_IDENTIFIER=" + name}}, 1);
    if (!messages.empty()) last = messages.front();
  }
  if (!last.empty()) out += "\nLast event: " + last;
}

}  // namespace

std::string LastEventEntry(std::string_view text, std::string_view source) {
  // "YYYY-MM-DD HH:MM:SS TYPE SOURCE: TEXT"
  constexpr std::size_t kTypeAt = 20;
  // Takes lines off the end one at a time, so the newest matching entry is found first; `text`
  // shrinks to what lies before the current line.
  while (!text.empty()) {
    // Drops one trailing newline so the last line is not read as empty. A blank line still ends up
    // too short and is passed over.
    if (text.back() == '\n') text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = text.substr(from);
    text = text.substr(0, from);
    // The date and time take exactly 20 characters ("YYYY-MM-DD HH:MM:SS "), so the type starts
    // there and ends at the next blank.
    const std::size_t typeEnd = line.find(' ', kTypeAt);
    if (line.size() <= kTypeAt || typeEnd == std::string_view::npos) continue;
    // For "YYYY-MM-DD HH:MM:SS ERROR svc: bind failed", rest is "svc: bind failed" and matches
    // source "svc". Source "sv" fails the ": " test, so prefixes of other names do not match.
    const std::string_view rest = line.substr(typeEnd + 1);
    if (rest.size() > source.size() && rest.substr(0, source.size()) == source &&
        rest.substr(source.size(), 2) == ": ")
      return std::string(line);
  }
  return {};
}

std::string ServiceFailureWords(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "the service's program was not found";
    case ERROR_BAD_EXE_FORMAT:
      return "the service's program cannot be run";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "the service ended or stopped making progress before it reported running";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "the service is not stopped";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "the service is not running";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "the service is starting or stopping";
    case ERROR_GEN_FAILURE:
      return "the service manager failed";
    default:
      return ServiceErrorText(error);
  }
}

std::string ServiceFailureReason(const std::string& name, std::uint32_t error) {
  std::string out = "The service manager: " + ServiceFailureWords(error);
  if (ActiveServiceBackend(GravixServiceSite()) == ServiceBackendKind::kSystemd) {
    AppendSystemdFacts(out, name);
  } else {
    AppendFolderFacts(out, name);
  }
  return out;
}

}  // namespace gravix
