// Journal fields of a failed SQLite operation.
#include "server/sqlitefailure.h"

#include <sqlite3.h>

#include <string_view>

namespace gravix {

std::string SqliteFailureMessage(const SqliteError& e) {
  if (!e.SqliteMessage().empty()) return e.SqliteMessage();
  // The exception's message is "NAME[code]: detail"; the detail is what
  // SQLite said (sqlite3_errmsg) when the wrapper had it.
  const std::string_view message = e.ErrorMessage();
  const std::size_t end = message.find("]: ");
  if (end != std::string_view::npos && end + 3 < message.size())
    return std::string(message.substr(end + 3));
  return sqlite3_errstr(e.ErrorCode());
}

EventFields SqliteFailureFields(const SqliteError& e, const std::string& databasePath) {
  return {{kSqliteMessageField, SqliteFailureMessage(e)}, {kDatabaseField, databasePath}};
}

}  // namespace gravix
