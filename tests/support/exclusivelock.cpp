/*
 * The constructor opens one connection and starts an exclusive transaction on it, which other
 * connections then wait on or fail against. The destructor rolls back and closes, so nothing is
 * written.
 */
#include "tests/support/exclusivelock.h"

#include <stdexcept>

namespace gravix::test {

ExclusiveLock::ExclusiveLock(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // db_ is null only when SQLite could not allocate the handle.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + reason);
  }
  sqlite3_busy_timeout(db_, 30000);
  if (sqlite3_exec(db_, "begin exclusive transaction;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string reason = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    throw std::runtime_error("cannot lock " + path + ": " + reason);
  }
}

ExclusiveLock::~ExclusiveLock() {
  // The rollback ends the transaction and drops the lock before the handle closes.
  sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

}  // namespace gravix::test
