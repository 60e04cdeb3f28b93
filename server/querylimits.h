// What bounds the database work of the service's requests, shared by all of
// them: the time a request may spend inside SQLite, a stop that ends every
// running statement at once, SQLite's heap, and the memory for record
// results held until they are sent.
//
// Threading: created before any request runs; every member may then be
// called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/sqlitestopswitch.h"
#include "server/recordbufferbudget.h"
#include "server/serverlimits.h"

namespace gravix {

class DescriptorShortage;
class SqliteDb;

class QueryLimits {
 public:
  // Takes the figures from `limits` and sets SQLite's heap limit for the
  // whole process to limits.sqliteHeapLimit (zero: none). A request that
  // needs more fails with SQLITE_NOMEM (7), and so may a request running
  // beside it.
  // A database that cannot be opened for want of descriptors is reported
  // to `shortage` (may be null), which must outlive the object.
  QueryLimits(const ServerLimits& limits, DescriptorShortage* shortage = nullptr);
  QueryLimits(const QueryLimits&) = delete;
  QueryLimits& operator=(const QueryLimits&) = delete;

  // Opens `db` on `path` for one request: its statements are interrupted
  // (SQLITE_INTERRUPT, 9) once they spent the statement time limit inside
  // SQLite, or at StopAll. Throws SqliteError as SqliteDb::Open,
  // after reporting a shortage of descriptors.
  void Open(SqliteDb& db, const std::string& path);
  // Interrupts every statement running on a connection opened through
  // Open, and every later one, until ResumeAll.
  void StopAll() { stopSwitch_.Stop(); }
  void ResumeAll() { stopSwitch_.Resume(); }

  // The largest record result, in encoded bytes, that is held in memory and
  // sent after its section is released, and the budget all held results
  // share.
  std::size_t MaxBufferedResult() const { return maxBufferedResult_; }
  RecordBufferBudget& RecordBuffers() { return recordBuffers_; }

 private:
  const std::chrono::milliseconds statementTimeLimit_;
  const std::size_t maxBufferedResult_;
  DescriptorShortage* const shortage_;
  SqliteStopSwitch stopSwitch_;
  RecordBufferBudget recordBuffers_;
};

}  // namespace gravix
