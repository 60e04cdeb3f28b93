// The bounds on the database work of requests.
#include "server/querylimits.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/sqlitedb.h"
#include "server/descriptorshortage.h"

namespace gravix {

QueryLimits::QueryLimits(const ServerLimits& limits, DescriptorShortage* shortage)
    : statementTimeLimit_(limits.statementTimeLimit),
      maxBufferedResult_(limits.maxBufferedResult),
      shortage_(shortage),
      // Memory for one result of the largest size held stays for the next.
      recordBuffers_(limits.maxBufferedTotal,
                     std::min(limits.maxBufferedResult, limits.maxBufferedTotal)) {
  sqlite3_hard_heap_limit64(limits.sqliteHeapLimit);
}

void QueryLimits::Open(SqliteDb& db, const std::string& path) {
  db.SetWorkLimits(statementTimeLimit_, &stopSwitch_);
  try {
    db.Open(path.c_str());
  } catch (const SqliteError& e) {
    if (shortage_ != nullptr) shortage_->Failed(e.SystemErrno(), "opening the database");
    throw;
  }
}

}  // namespace gravix
