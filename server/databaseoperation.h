// The frame every database operation of the requests shares: the database
// file must exist, the operation gets a connection of its own opened
// through the query limits, and a SQLite failure becomes one counted,
// logged failure instead of an exception. Each operation brings its own
// event texts, which administrators filter on and which therefore never
// change.
//
// Threading: any connection's thread; takes no lock of its own (callers
// hold their section around it when the operation needs one).
#pragma once

#include <functional>

#include "server/querycontext.h"

namespace gravix {

class SqliteDb;

// The event texts of one operation: the whole entry when the database file
// is missing, and the start of a SQLite failure's entry, which the result
// code ends.
struct OperationEvents {
  const char* missingDatabase;
  const char* sqliteFailure;
};

// Runs `work` on `db`, opened on the context's database, and returns what it
// returns. False, after an error entry (`events`), when the database file is missing
// (`db` is not opened) or when opening it or `work` throws
// SqliteError (counted in the context's metrics; the entry carries
// SqliteFailureFields; `db` is closed before, so that a failed transaction
// is rolled back by then). On success `db` stays open for the caller, who
// may still send what was read before it closes it. Any other exception
// propagates with `db` as it is.
bool RunDatabaseOperation(const QueryContext& context, const OperationEvents& events, SqliteDb& db,
                          const std::function<bool(SqliteDb& db)>& work);

// The same on a connection that lives only for the call.
bool RunDatabaseOperation(const QueryContext& context, const OperationEvents& events,
                          const std::function<bool(SqliteDb& db)>& work);

}  // namespace gravix
