// The bounds on the database work of requests.
#include "server/querylimits.h"

#include <sqlite3.h>

#include "common/cppsqlite3.h"

namespace gravix {

QueryLimits::QueryLimits(const ServerLimits& limits)
    : statementTimeLimit_(limits.statementTimeLimit),
      maxBufferedResult_(limits.maxBufferedResult),
      recordBuffers_(limits.maxBufferedTotal) {
  sqlite3_hard_heap_limit64(limits.sqliteHeapLimit);
}

void QueryLimits::Open(CppSQLite3DB& db, const std::string& path) {
  db.SetWorkLimits(statementTimeLimit_, &stopSwitch_);
  db.Open(path.c_str());
}

}  // namespace gravix
