/*
 * Implements the SQLite layer: error messages, formatted SQL texts, the work watch, the query
 * cursor and the connection. SqliteDb::Open registers itself as the context of its busy and
 * progress handlers. Every call that may run a statement, including a query's Next, is wrapped in
 * a SqliteWorkWatch::Call on the connection's watch, so the watch sums time spent inside SQLite.
 * OnBusy sleeps on SQLite's retry schedule and records those sleeps so the watch leaves them out.
 * OnProgress asks the watch whether to interrupt. Every failure is thrown as SqliteError.
 */
#include "common/sqlitedb.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <thread>

#include "common/sqlitestopswitch.h"

namespace gravix {

// Only primary result codes are listed, so an extended code reads "UNKNOWN_ERROR".
const char* SqliteCodeName(int code) {
  switch (code) {
    case SQLITE_OK:
      return "SQLITE_OK";
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
      return "SQLITE_INTERNAL";
    case SQLITE_PERM:
      return "SQLITE_PERM";
    case SQLITE_ABORT:
      return "SQLITE_ABORT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
      return "SQLITE_NOMEM";
    case SQLITE_READONLY:
      return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
      return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
      return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
      return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
      return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
      return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
      return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
      return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
      return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
      return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
      return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
      return "SQLITE_NOLFS";
    case SQLITE_AUTH:
      return "SQLITE_AUTH";
    case SQLITE_FORMAT:
      return "SQLITE_FORMAT";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case kSqliteDbError:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

// ---------------------------------------------------------------------------

SqliteError::SqliteError(int code, const char* detail, bool releaseDetail,
                         const char* sqliteMessage)
    : code_(code),
      message_(sqlite3_mprintf("%s[%d]: %s", SqliteCodeName(code), code,
                               detail != nullptr ? detail : "")),
      sqliteMessage_(sqliteMessage != nullptr ? sqliteMessage : "") {
  // The detail is freed only here, after the initializer list has already copied it into message_
  // through sqlite3_mprintf.
  if (releaseDetail && detail != nullptr) {
    sqlite3_free(const_cast<char*>(detail));
  }
}

// The message is formatted anew so that each copy frees its own buffer; a null message stays null.
SqliteError::SqliteError(const SqliteError& other)
    : code_(other.code_),
      message_(other.message_ != nullptr ? sqlite3_mprintf("%s", other.message_) : nullptr),
      sqliteMessage_(other.sqliteMessage_),
      systemErrno_(other.systemErrno_) {}

SqliteError& SqliteError::operator=(const SqliteError& other) {
  if (this != &other) {
    // The copy is made before the old buffer is freed, so message_ never points at freed memory,
    // even on self-assignment paths.
    char* copy = other.message_ != nullptr ? sqlite3_mprintf("%s", other.message_) : nullptr;
    sqlite3_free(message_);
    message_ = copy;
    code_ = other.code_;
    sqliteMessage_ = other.sqliteMessage_;
    systemErrno_ = other.systemErrno_;
  }
  return *this;
}

SqliteError::~SqliteError() { sqlite3_free(message_); }

// ---------------------------------------------------------------------------

SqliteBuffer::~SqliteBuffer() { Clear(); }

const char* SqliteBuffer::Format(const char* format, ...) {
  // The previous text is released first, so each buffer holds at most one allocation.
  Clear();
  va_list args;
  va_start(args, format);
  text_ = sqlite3_vmprintf(format, args);
  va_end(args);
  return text_;
}

void SqliteBuffer::Clear() {
  sqlite3_free(text_);
  text_ = nullptr;
}

// ---------------------------------------------------------------------------

SqliteWorkWatch::Call::Call(SqliteWorkWatch* watch) : watch_(watch) {
  // A query built without a watch passes null here and times nothing.
  if (watch_ == nullptr) return;
  watch_->inCall_ = true;
  watch_->callStart_ = Clock::now();
  // Busy sleeps are counted per call and subtracted by Spent.
  watch_->busyInCall_ = Clock::duration::zero();
}

SqliteWorkWatch::Call::~Call() {
  if (watch_ == nullptr) return;
  // This call's net time is folded into spent_ while inCall_ is still true, because Spent reads
  // callStart_ only then. Example: spent_ 40 ms, a 30 ms call with 10 ms of busy sleep leaves
  // spent_ at 60 ms.
  watch_->spent_ = watch_->Spent();
  watch_->inCall_ = false;
}

void SqliteWorkWatch::Reset(std::chrono::milliseconds timeLimit,
                            const SqliteStopSwitch* stopSwitch) {
  timeLimit_ = timeLimit;
  stopSwitch_ = stopSwitch;
  // Time accumulated on an earlier connection is dropped, so the limit counts from this Open.
  spent_ = Clock::duration::zero();
  inCall_ = false;
}

SqliteWorkWatch::Clock::duration SqliteWorkWatch::Spent() const {
  if (!inCall_) return spent_;
  // Inside a call, the running call's elapsed time less its busy sleeps is added to the finished
  // total.
  return spent_ + (Clock::now() - callStart_ - busyInCall_);
}

bool SqliteWorkWatch::Stopped() const { return stopSwitch_ != nullptr && stopSwitch_->Stopped(); }

bool SqliteWorkWatch::Bounded() const {
  return stopSwitch_ != nullptr || timeLimit_ > std::chrono::milliseconds(0);
}

bool SqliteWorkWatch::ShouldInterrupt() const {
  if (Stopped()) return true;
  // A stop always wins; a zero limit bounds nothing by time. Example: limit 500 ms, Spent 501 ms
  // gives true.
  return timeLimit_ > std::chrono::milliseconds(0) && Spent() > timeLimit_;
}

// ---------------------------------------------------------------------------

SqliteQuery::SqliteQuery() = default;

// The column count is read once, here; a null statement gives 0 columns.
SqliteQuery::SqliteQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement,
                         SqliteWorkWatch* watch)
    : db_(db),
      stmt_(stmt),
      atEnd_(atEnd),
      columnCount_(stmt != nullptr ? sqlite3_column_count(stmt) : 0),
      ownsStatement_(ownsStatement),
      watch_(watch) {}

SqliteQuery::SqliteQuery(SqliteQuery&& other) noexcept { TakeOver(other); }

SqliteQuery& SqliteQuery::operator=(SqliteQuery& other) {
  if (this != &other) {
    try {
      // The target's own statement is finalized before it takes over the source's.
      Finalize();
    } catch (const SqliteError&) {
      // The old statement is gone either way; its error has no one to go to.
    }
    TakeOver(other);
  }
  return *this;
}

SqliteQuery& SqliteQuery::operator=(SqliteQuery&& other) noexcept {
  // Delegates to the lvalue form, so both assignments behave alike.
  return *this = static_cast<SqliteQuery&>(other);
}

SqliteQuery::~SqliteQuery() {
  try {
    Finalize();
  } catch (const SqliteError&) {
    // A destructor must not throw; the statement is released regardless.
  }
}

void SqliteQuery::TakeOver(SqliteQuery& other) noexcept {
  db_ = other.db_;
  stmt_ = other.stmt_;
  atEnd_ = other.atEnd_;
  columnCount_ = other.columnCount_;
  ownsStatement_ = other.ownsStatement_;
  watch_ = other.watch_;
  // Only the statement is cleared in the source: its other fields remain, but each checked call on
  // it now throws and its destructor finalizes nothing.
  other.stmt_ = nullptr;
}

void SqliteQuery::CheckStatement() const {
  if (stmt_ == nullptr) throw SqliteError(kSqliteDbError, "Null Virtual Machine pointer");
}

void SqliteQuery::CheckIndex(int i) const {
  // With zero columns every index fails this check.
  if (i < 0 || i > columnCount_ - 1) {
    throw SqliteError(kSqliteDbError, "Invalid field index requested");
  }
}

int SqliteQuery::FieldCount() {
  CheckStatement();
  return columnCount_;
}

const char* SqliteQuery::FieldText(int i) {
  CheckStatement();
  CheckIndex(i);
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
}

const char* SqliteQuery::FieldTextOr(int i, const char* def) {
  // FieldType runs the statement and index checks, so FieldTextOr throws on the same bad input as
  // FieldText.
  if (FieldType(i) == SQLITE_NULL) return def;
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
}

const char* SqliteQuery::FieldTextOr(const char* name, const char* def) {
  return FieldTextOr(FieldIndex(name), def);
}

int SqliteQuery::FieldIndex(const char* name) {
  CheckStatement();
  if (name != nullptr) {
    // Linear scan; the first column with that exact name wins.
    for (int i = 0; i < columnCount_; ++i) {
      const char* column = sqlite3_column_name(stmt_, i);
      if (column != nullptr && std::strcmp(column, name) == 0) return i;
    }
  }
  throw SqliteError(kSqliteDbError, "Invalid field name requested");
}

const char* SqliteQuery::FieldName(int i) {
  CheckStatement();
  CheckIndex(i);
  return sqlite3_column_name(stmt_, i);
}

int SqliteQuery::FieldType(int i) {
  CheckStatement();
  CheckIndex(i);
  return sqlite3_column_type(stmt_, i);
}

bool SqliteQuery::AtEnd() {
  CheckStatement();
  return atEnd_;
}

void SqliteQuery::Next() {
  CheckStatement();
  int rc;
  {
    // The scope ends the timed call before the result is examined.
    SqliteWorkWatch::Call call(watch_);
    rc = sqlite3_step(stmt_);
  }
  if (rc == SQLITE_DONE) {
    atEnd_ = true;
  } else if (rc == SQLITE_ROW) {
    atEnd_ = false;
  } else {
    // A statement prepared with the legacy interface reports only a generic
    // error from step; finalize yields the real code.
    rc = sqlite3_finalize(stmt_);
    // Cleared so that the destructor does not finalize the statement a second time.
    stmt_ = nullptr;
    throw SqliteError(rc, sqlite3_errmsg(db_));
  }
}

void SqliteQuery::Finalize() {
  // A query that does not own its statement leaves it to its owner.
  if (stmt_ != nullptr && ownsStatement_) {
    int rc = sqlite3_finalize(stmt_);
    // Cleared before the throw, so a retry or the destructor never finalizes twice.
    stmt_ = nullptr;
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db_));
  }
}

// ---------------------------------------------------------------------------

SqliteDb::~SqliteDb() { Close(); }

void SqliteDb::Open(const char* file) {
  Close();
  // The watch takes the bounds stored now, so SetWorkLimits affects only later opens.
  watch_.Reset(timeLimit_, stopSwitch_);
  // A connection is used by one thread at a time, so its handle needs no
  // mutex of its own (SQLite's multi-thread mode): that spares a lock and an
  // unlock in every call, a quarter of the time of a long stream. Only the
  // stop switch reaches it from another thread, through sqlite3_interrupt,
  // which SQLite allows.
  int rc = sqlite3_open_v2(
      file, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Registered before the result is checked: the handle is kept on failure, and Close removes it
  // whenever db_ is set, so Add and Remove stay paired.
  if (db_ != nullptr && stopSwitch_ != nullptr) stopSwitch_->Add(db_);
  if (rc != SQLITE_OK) {
    SqliteError failure(rc, sqlite3_errmsg(db_));
    // Captured at once, before any later call can overwrite the connection's recorded errno.
    failure.SetSystemErrno(sqlite3_system_errno(db_));
    throw failure;
  }
  // Installs the busy handler on the new handle when the stored timeout is positive.
  SetBusyTimeout(busyTimeoutMs_);
  // Often enough that an interruption comes within milliseconds, seldom
  // enough that reading the clock costs nothing measurable.
  if (watch_.Bounded()) sqlite3_progress_handler(db_, 1000, &SqliteDb::OnProgress, this);
}

void SqliteDb::Close() {
  if (db_ != nullptr) {
    if (stopSwitch_ != nullptr) stopSwitch_->Remove(db_);
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void SqliteDb::SetWorkLimits(std::chrono::milliseconds timeLimit, SqliteStopSwitch* stopSwitch) {
  timeLimit_ = timeLimit;
  stopSwitch_ = stopSwitch;
}

int SqliteDb::OnProgress(void* self) {
  // A non-zero return makes SQLite interrupt the statement with SQLITE_INTERRUPT.
  return static_cast<SqliteDb*>(self)->watch_.ShouldInterrupt() ? 1 : 0;
}

int SqliteDb::OnBusy(void* self, int count) {
  // The schedule of SQLite's own busy timeout: short sleeps first, then
  // 100 ms each, until the timeout is used up. Done here so that the sleeps
  // can be left out of the work time and a stop ends the wait.
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  SqliteDb& db = *static_cast<SqliteDb*>(self);
  // A stopped switch ends the wait at once; returning 0 makes the statement fail with SQLITE_BUSY.
  if (db.watch_.Stopped()) return 0;
  int delay;
  long long prior;
  if (count < kSteps) {
    delay = kDelays[count];
    prior = kTotals[count];
  } else {
    delay = kDelays[kSteps - 1];
    // Past the table each retry waits 100 ms. Example: count 12 gives prior 228 + 100 × 1 = 328
    // ms.
    prior = kTotals[kSteps - 1] + static_cast<long long>(delay) * (count - (kSteps - 1));
  }
  // The last sleep is trimmed to what is left of the timeout. Example: a 10 ms timeout at count 3
  // (prior 8) sleeps 2 ms; count 4 (prior 18) returns 0.
  if (prior + delay > db.busyTimeoutMs_) {
    delay = static_cast<int>(db.busyTimeoutMs_ - prior);
    if (delay <= 0) return 0;
  }
  const auto start = SqliteWorkWatch::Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // The sleep is recorded so that the watch does not count it as work.
  db.watch_.AddBusyWait(SqliteWorkWatch::Clock::now() - start);
  return 1;
}

void SqliteDb::CheckOpen() const {
  if (db_ == nullptr) throw SqliteError(kSqliteDbError, "Database not open");
}

int SqliteDb::ExecuteStatement(const char* sql) {
  CheckOpen();
  char* error = nullptr;
  int rc;
  {
    SqliteWorkWatch::Call call(&watch_);
    rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  }
  // sqlite3_exec allocated the error text, so ownership passes to the exception, which frees it.
  if (rc != SQLITE_OK) throw SqliteError(rc, error, true);
  return sqlite3_changes(db_);
}

sqlite3_stmt* SqliteDb::Prepare(const char* sql) {
  CheckOpen();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc;
  {
    SqliteWorkWatch::Call call(&watch_);
    // Only the first statement is compiled; the tail is ignored. On failure the detail is left
    // empty and SQLite's text goes into SqliteMessage instead.
    rc = sqlite3_prepare(db_, sql, -1, &stmt, &tail);
  }
  if (rc != SQLITE_OK) throw SqliteError(rc, nullptr, false, sqlite3_errmsg(db_));
  return stmt;
}

SqliteQuery SqliteDb::ExecuteQuery(const char* sql) {
  sqlite3_stmt* stmt = Prepare(sql);
  int rc;
  {
    SqliteWorkWatch::Call call(&watch_);
    rc = sqlite3_step(stmt);
  }
  // The query owns the statement and times its steps on this connection's watch.
  if (rc == SQLITE_DONE) return SqliteQuery(db_, stmt, true, true, &watch_);
  if (rc == SQLITE_ROW) return SqliteQuery(db_, stmt, false, true, &watch_);
  // The legacy interface's step reports a generic error; finalize has the
  // real code.
  rc = sqlite3_finalize(stmt);
  throw SqliteError(rc, sqlite3_errmsg(db_));
}

int SqliteDb::ExecuteScalar(const char* sql) {
  SqliteQuery query = ExecuteQuery(sql);
  if (query.AtEnd() || query.FieldCount() < 1) {
    throw SqliteError(kSqliteDbError, "Invalid scalar query");
  }
  const char* text = query.FieldText(0);
  long long value = 0;
  if (text != nullptr) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    // The loop stops once value reaches the limit, so value × 10 + 9 always fits in long long.
    // Example: "-2147483649" stops at 2147483649, is clamped to 2147483648 and negated to INT_MIN.
    for (; std::isdigit(*p) && value < limit; ++p) {
      value = value * 10 + (*p - '0');
    }
    if (value > limit) value = limit;
    if (negative) value = -value;
  }
  // Finalizing here lets its error be thrown instead of being swallowed by the destructor.
  query.Finalize();
  return static_cast<int>(value);
}

void SqliteDb::SetBusyTimeout(int ms) {
  // Stored even while closed, so the next Open applies it; zero or less removes the handler, and a
  // busy statement then fails at once.
  busyTimeoutMs_ = ms;
  if (db_ == nullptr) return;
  if (ms > 0) {
    sqlite3_busy_handler(db_, &SqliteDb::OnBusy, this);
  } else {
    sqlite3_busy_handler(db_, nullptr, nullptr);
  }
}

}  // namespace gravix
