// Whether standard error is the journal. systemd connects a service's
// standard error to the journal and names that connection in JOURNAL_STREAM
// ("DEVICE:INODE", both decimal); a process that logs to the journal itself
// leaves out its own copy on standard error when they match, so a line
// reaches the journal once.
//
// Threading: both functions are safe from any thread.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace gravix {

// The variable systemd sets to name the journal's stream.
inline constexpr char kJournalStreamVariable[] = "JOURNAL_STREAM";

// True when `value` (JOURNAL_STREAM's text) names exactly `device` and
// `inode`; false for any text that is not two decimal numbers joined by one
// colon. Pure.
bool JournalStreamNames(std::string_view value, dev_t device, ino_t inode);

// True when JOURNAL_STREAM is set and names the descriptor standard error
// is open on now. Asked afresh on each call: standard error may be
// redirected while the process runs.
bool StandardErrorIsJournal();

}  // namespace gravix
