// The stop switch over a process's SQLite connections.
#include "common/sqlitestopswitch.h"

#include <cassert>

namespace gravix {

SqliteStopSwitch::~SqliteStopSwitch() {
  // The connections opened with the switch are closed, and so removed,
  // before it goes.
  assert(open_.empty());
}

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
  // A handle listed already was closed without Remove, and SQLite handed
  // its address out again.
  [[maybe_unused]] const bool added = open_.insert(db).second;
  assert(added);
}

void SqliteStopSwitch::Remove(sqlite3* db) {
  MutexLock lock(mutex_);
  open_.erase(db);
}

}  // namespace gravix
