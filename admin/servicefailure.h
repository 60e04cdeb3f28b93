// Why the service did not start or stop, in words for the administrator:
// what the service manager said and what the service itself left behind.
// Under systemd that is the unit's result and the last lines of its journal
// (the lines "systemctl status" shows); with the service folder, the exit
// status the service recorded and the last entry of its event log. Reads
// only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// How many journal lines of the unit a reason shows.
inline constexpr std::size_t kReasonJournalLines = 5;

// Pure: the last entry of `source` in `text`, the content of an event log
// file (platform/host/eventlog.h: "YYYY-MM-DD HH:MM:SS TYPE SOURCE: TEXT" lines),
// as the whole line; empty when it has none. Entries of other sources that
// share the file are passed over.
std::string LastEventEntry(std::string_view text, std::string_view source);

// Pure: a few words for the service manager's error `error` after a failed
// start or stop ("the service's program was not found", ...).
std::string ServiceFailureWords(std::uint32_t error);

// The reason a start or stop of the service `name` failed with the service
// manager's error `error`, one fact per line: the manager's words, then what
// the backend in use knows (see above). Never fails: what cannot be read is
// left out.
std::string ServiceFailureReason(const std::string& name, std::uint32_t error);

}  // namespace gravix
