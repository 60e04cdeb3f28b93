// The shared frame of the requests' database operations.
#include "server/databaseoperation.h"

#include <string>

#include "common/sqlitedb.h"
#include "platform/posix/pathexists.h"
#include "server/sqlitefailure.h"

namespace gravix {

// Checked before anything is opened, so a missing file is logged with the operation's own
// missingDatabase text, and `db` stays unopened.
bool RunDatabaseOperation(const QueryContext& context, const OperationEvents& events, SqliteDb& db,
                          const std::function<bool(SqliteDb& db)>& work) {
  if (!PathExists(context.databasePath)) {
    context.log.WriteEventLog(events.missingDatabase, 1);
    return false;
  }
  try {
    context.limits.Open(db, context.databasePath);
    return work(db);
  } catch (const SqliteError& e) {
    // Closed before the failure is counted and logged, so a transaction that `work` left open is
    // already rolled back when the entry is written.
    db.Close();
    context.metrics.SqliteFailed(e.ErrorCode());
    context.log.WriteEventLog(events.sqliteFailure + std::to_string(e.ErrorCode()), 1,
                              SqliteFailureFields(e, context.databasePath));
    return false;
  }
}

bool RunDatabaseOperation(const QueryContext& context, const OperationEvents& events,
                          const std::function<bool(SqliteDb& db)>& work) {
  // `db` is destroyed when this returns, on success as on failure, so nothing the caller reads may
  // depend on it afterwards.
  SqliteDb db;
  return RunDatabaseOperation(context, events, db, work);
}

}  // namespace gravix
