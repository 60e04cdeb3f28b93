// A thin object layer over the SQLite C interface. Every operation opens its
// own connection, works and closes it; every failure surfaces as one thrown
// type, SqliteError, with a numeric code and a ready-made message.
//
// Threading: an object of this layer is used by one thread at a time. Separate
// objects (and separate connections to the same file) may be used from
// separate threads; SQLite's file locks and the busy timeout arbitrate.
// A connection's work can be bounded in time and stopped from another
// thread (SqliteDb::SetWorkLimits).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "platform/posix/coarseclock.h"

namespace gravix {

class SqliteStopSwitch;

// Code of failures that the layer detects itself.
inline constexpr int kSqliteDbError = 1000;

// Returns the symbolic name of an SQLite result code ("SQLITE_BUSY"), of
// kSqliteDbError ("CPPSQLITE_ERROR"), or "UNKNOWN_ERROR" for any other code.
// The returned text is static.
const char* SqliteCodeName(int code);

// The one exception type of database code. Its message reads
// "<code name>[<code>]: <detail>", e.g. "CPPSQLITE_ERROR[1000]: Database not open".
// Copyable; each copy owns its message.
class SqliteError {
 public:
  // Formats the message from the code and the detail (a null detail reads as
  // empty). When releaseDetail is set, a non-null detail was allocated by
  // SQLite and is released here after formatting.
  // `sqliteMessage` (may be null) is SQLite's own description of a failure
  // whose message leaves it out.
  SqliteError(int code, const char* detail, bool releaseDetail = false,
              const char* sqliteMessage = nullptr);
  SqliteError(const SqliteError& other);
  SqliteError& operator=(const SqliteError& other);
  virtual ~SqliteError();

  int ErrorCode() const { return code_; }
  // Never null: an exception whose message could not be allocated reads "".
  const char* ErrorMessage() const { return message_ != nullptr ? message_ : ""; }
  // SQLite's own description (sqlite3_errmsg) of a statement that did not
  // compile, which the message leaves out; empty for other failures.
  const std::string& SqliteMessage() const { return sqliteMessage_; }
  // The operating system's error (errno) behind the failure when SQLite
  // recorded one (sqlite3_system_errno), such as EMFILE for a database that
  // could not be opened for want of descriptors; 0 otherwise.
  int SystemErrno() const { return systemErrno_; }
  void SetSystemErrno(int error) { systemErrno_ = error; }

 private:
  int code_;
  char* message_;
  std::string sqliteMessage_;
  int systemErrno_ = 0;
};

// Holds one SQL text composed with SQLite's formatter. Text values go in with
// %q inside single quotes, which doubles every quote; a null argument for %q
// is rendered as "(NULL)". The text stays valid until the next Format, Clear
// or the buffer's destruction. Not copyable.
class SqliteBuffer {
 public:
  SqliteBuffer() = default;
  SqliteBuffer(const SqliteBuffer&) = delete;
  SqliteBuffer& operator=(const SqliteBuffer&) = delete;
  ~SqliteBuffer();

  // Replaces the text with the formatted one and returns it (null only when
  // SQLite runs out of memory).
  const char* Format(const char* format, ...);
  // Releases the text; the buffer then reads as null.
  void Clear();
  operator const char*() const { return text_; }

 private:
  char* text_ = nullptr;
};

// The work of one connection as its handlers see it: the time spent inside
// SQLite's calls that run statements, less the busy waits in them, and
// whether that work is to be cut short. Internal to this layer; used on the
// connection's thread only.
class SqliteWorkWatch {
 public:
  // Read twice per step of every statement: a precise clock would cost more
  // than many a step.
  using Clock = CoarseClock;

  // Times one call into SQLite that may run a statement, from its
  // construction to its destruction. A null watch times nothing.
  class Call {
   public:
    explicit Call(SqliteWorkWatch* watch);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    SqliteWorkWatch* watch_;
  };

  // Starts over for a newly opened connection with these bounds.
  void Reset(std::chrono::milliseconds timeLimit, const SqliteStopSwitch* stopSwitch);
  // True when the running statement is to be interrupted: the switch is
  // stopped, or the time spent passed the limit.
  bool ShouldInterrupt() const;
  bool Stopped() const;
  // Counts `slept` as busy waiting, which is not work.
  void AddBusyWait(Clock::duration slept) { busyInCall_ += slept; }
  bool Bounded() const;

 private:
  Clock::duration Spent() const;

  std::chrono::milliseconds timeLimit_{0};
  const SqliteStopSwitch* stopSwitch_ = nullptr;
  Clock::duration spent_{0};
  bool inCall_ = false;
  Clock::time_point callStart_;
  Clock::duration busyInCall_{0};
};

// A forward-only cursor over the rows of one statement. The query returned by
// SqliteDb::ExecuteQuery is on its first row unless AtEnd() is true.
// Assigning one query to another moves the statement: the target finalizes
// its own statement first, the source is left without one. A query must not
// outlive the SqliteDb it came from.
class SqliteQuery {
 public:
  // An empty query: no statement, at end, no columns.
  SqliteQuery();
  // Takes over a prepared statement; an owning query finalizes it. Its
  // steps are timed on `watch` when one is given (the connection's).
  SqliteQuery(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement,
              SqliteWorkWatch* watch = nullptr);
  SqliteQuery(SqliteQuery&& other) noexcept;
  SqliteQuery(const SqliteQuery&) = delete;
  // Both forms take over the other query's statement (see above).
  SqliteQuery& operator=(SqliteQuery& other);
  SqliteQuery& operator=(SqliteQuery&& other) noexcept;
  // Finalizes the statement; errors are swallowed.
  virtual ~SqliteQuery();

  // Every operation below except Finalize throws 1000 "Null Virtual Machine
  // pointer" when the query has no statement. Column indexes outside
  // 0..FieldCount()-1 throw 1000 "Invalid field index requested".
  int FieldCount();
  // The column's text, null for SQL NULL.
  const char* FieldText(int i);
  // The column's text, or def when the value is SQL NULL or there is no
  // current row (a query at end reads every column as SQL NULL).
  const char* FieldTextOr(int i, const char* def);
  const char* FieldTextOr(const char* name, const char* def);
  // The first column whose name equals name byte for byte (case-sensitive);
  // throws 1000 "Invalid field name requested" when none does.
  int FieldIndex(const char* name);
  const char* FieldName(int i);
  // SQLITE_INTEGER (1), SQLITE_FLOAT (2), SQLITE_TEXT (3), SQLITE_BLOB (4) or
  // SQLITE_NULL (5).
  int FieldType(int i);
  bool AtEnd();
  // Steps to the next row or to the end. On an SQLite failure the statement
  // is finalized and dropped, and the exception carries finalize's code.
  void Next();
  // Finalizes an owned statement; throws on a non-zero result. A query
  // without a statement, or one that does not own it, is left unchanged.
  void Finalize();

 private:
  void CheckStatement() const;
  void CheckIndex(int i) const;
  void TakeOver(SqliteQuery& other) noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool atEnd_ = true;
  int columnCount_ = 0;
  bool ownsStatement_ = false;
  SqliteWorkWatch* watch_ = nullptr;
};

// One connection to an SQLite file. Not copyable. The destructor closes it.
class SqliteDb {
 public:
  SqliteDb() = default;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  virtual ~SqliteDb();

  // Opens (or creates, as SQLite does) the file and applies the stored busy
  // timeout and work limits. Throws SQLite's code and error text on failure;
  // the handle is then kept so that Close releases it. An open connection is
  // closed first.
  void Open(const char* file);
  // Closes the connection; harmless when not open. Never throws.
  void Close();
  // Runs every statement in sql; returns the changed-row count of the last
  // one. Throws 1000 "Database not open", or SQLite's code and error text.
  int ExecuteStatement(const char* sql);
  // Compiles the first statement of sql and steps once. A syntax error
  // throws with an empty detail; a failing step throws finalize's code and
  // the connection's error text.
  SqliteQuery ExecuteQuery(const char* sql);
  // The first column of the first row read as a decimal integer: leading
  // white space skipped, an optional sign, then digits up to the first
  // non-digit ("12abc" -> 12, "abc" -> 0, " -7" -> -7); SQL NULL reads as 0;
  // values beyond the 32-bit range saturate. Throws 1000 "Invalid scalar
  // query" when there is no row or no column.
  int ExecuteScalar(const char* sql);
  // Stores the timeout (5000 ms from construction) and applies it to an open
  // connection: a statement that finds the file locked retries for that
  // long, then fails with SQLITE_BUSY. Zero or less: it fails at once.
  void SetBusyTimeout(int ms);
  // Bounds the work of the connections opened from now on. A statement is
  // interrupted, failing with SQLITE_INTERRUPT (9), once the time spent
  // inside SQLite's prepare and step since Open, the busy waits left out,
  // passes `timeLimit` (zero: no limit), or once `stopSwitch` (null: none)
  // is stopped; a busy wait then ends at once with SQLITE_BUSY. The switch
  // lists the connection while it is open and must outlive it.
  void SetWorkLimits(std::chrono::milliseconds timeLimit, SqliteStopSwitch* stopSwitch);

 private:
  void CheckOpen() const;
  sqlite3_stmt* Prepare(const char* sql);
  // The busy and progress handlers SQLite calls back on this connection.
  static int OnBusy(void* self, int count);
  static int OnProgress(void* self);

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = 5000;
  std::chrono::milliseconds timeLimit_{0};
  SqliteStopSwitch* stopSwitch_ = nullptr;
  SqliteWorkWatch watch_;
};

}  // namespace gravix
