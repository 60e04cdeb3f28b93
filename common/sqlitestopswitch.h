// Ends the SQLite work of many connections at once, for a process that is
// stopping: the connections opened with a switch are listed while they are
// open, and Stop interrupts the statement each one runs.
//
// Threading: every member may be called from any thread at any time.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <set>

#include "platform/posix/mutex.h"

namespace gravix {

class SqliteStopSwitch {
 public:
  SqliteStopSwitch() = default;
  // REQUIRES: no connection is listed (each was removed when it closed).
  ~SqliteStopSwitch();
  SqliteStopSwitch(const SqliteStopSwitch&) = delete;
  SqliteStopSwitch& operator=(const SqliteStopSwitch&) = delete;

  // Interrupts the running statement of every listed connection
  // (sqlite3_interrupt) and sets Stopped, which makes the progress and busy
  // handlers of SqliteDb end the statements that follow, until Resume.
  void Stop() EXCLUDES(mutex_);
  // Clears Stopped: statements run to their end again.
  void Resume();
  bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

  // Lists `db` until Remove; SqliteDb calls these around the life of
  // its handle. REQUIRES: Remove is called before `db` is closed.
  void Add(sqlite3* db) EXCLUDES(mutex_);
  void Remove(sqlite3* db) EXCLUDES(mutex_);

 private:
  std::atomic<bool> stopped_{false};
  // Held while a listed handle is interrupted, so that it cannot be closed
  // meanwhile.
  Mutex mutex_;
  std::set<sqlite3*> open_ GUARDED_BY(mutex_);
};

}  // namespace gravix
