// The stop switch over a process's SQLite connections.
#include "common/sqlitestopswitch.h"

namespace gravix {

void SqliteStopSwitch::Stop() {
  // Set first: a statement that starts after the interrupts below still sees
  // the stop in its progress handler.
  stopped_.store(true, std::memory_order_release);
  MutexLock lock(mutex_);
  for (sqlite3* db : open_) sqlite3_interrupt(db);
}

void SqliteStopSwitch::Resume() { stopped_.store(false, std::memory_order_release); }

void SqliteStopSwitch::Add(sqlite3* db) {
  MutexLock lock(mutex_);
  open_.insert(db);
}

void SqliteStopSwitch::Remove(sqlite3* db) {
  MutexLock lock(mutex_);
  open_.erase(db);
}

}  // namespace gravix
