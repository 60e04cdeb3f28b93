// What the event entry of a failed SQLite operation carries besides its
// text. The text itself ("Gravix UpdateStatusXDB SQLite exception: 8") is
// fixed and names only the result code; the journal keeps SQLite's own
// words and the database beside it, as fields an administrator can filter
// on (journalctl GRAVIX_DATABASE=/var/lib/gravix/lab/Vennor.sqb).
//
// Threading: pure functions; safe from any thread.
#pragma once

#include <string>

#include "common/sqlitedb.h"
#include "platform/host/eventlog.h"

namespace gravix {

inline constexpr const char* kSqliteMessageField = "GRAVIX_SQLITE_MESSAGE";
inline constexpr const char* kDatabaseField = "GRAVIX_DATABASE";

// SQLite's description of the failure `e`: the message of a statement that
// did not compile, else the detail the exception was made with ("attempt to
// write a readonly database"), else SQLite's text for the result code.
std::string SqliteFailureMessage(const SqliteError& e);

// GRAVIX_SQLITE_MESSAGE (SqliteFailureMessage) and GRAVIX_DATABASE
// (`databasePath`), in that order.
EventFields SqliteFailureFields(const SqliteError& e, const std::string& databasePath);

}  // namespace gravix
