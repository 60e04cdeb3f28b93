// Holds an exclusive lock on a database file from this process, as the
// laboratory application does while it writes; released when destroyed.
#pragma once

#include <sqlite3.h>

#include <string>

namespace gravix::test {

class ExclusiveLock {
 public:
  // Opens `path` (which must exist) and begins an exclusive transaction,
  // waiting up to 30 s for a lock held elsewhere. Throws std::runtime_error
  // when it cannot.
  explicit ExclusiveLock(const std::string& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace gravix::test
