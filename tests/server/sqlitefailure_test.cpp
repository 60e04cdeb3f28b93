// The journal fields of a failed SQLite operation, from failures that a real
// SQLite database produces through the service's database layer.
#include "server/sqlitefailure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "common/sqlitedb.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// The exception `fail` throws on a database with one table t.
SqliteError FailureOf(const std::string& path, const std::function<void(SqliteDb&)>& fail) {
  SqliteDb db;
  db.Open(path.c_str());
  // "if not exists" lets every case open the same file again, since the table is left over from
  // the case before.
  db.ExecuteStatement("create table if not exists t(x);");
  try {
    // Only SqliteError is caught; any other exception leaves this helper and fails the test.
    fail(db);
  } catch (const SqliteError& e) {
    return e;
  }
  // Reached only when fail returned without throwing. The returned error gives the caller an
  // object to compare, so it still reports its own mismatches.
  ADD_FAILURE() << "no SQLite failure";
  return SqliteError(kSqliteDbError, "none");
}

TEST(SqliteFailureTest, FieldsCarrySqlitesOwnWordsAndTheDatabase) {
  test::TempDir dir;
  const std::string path = dir.path() + "/Vennor.sqb";
  // The first case makes the connection itself refuse writes through query_only. The third
  // compiles but fails when abs runs on the smallest 64-bit integer. The last finds no row for the
  // scalar wrapper, which throws with kSqliteDbError and its own text.
  const struct {
    const char* what;
    std::function<void(SqliteDb&)> fail;
    int code;
    std::string message;  // SQLite's own text where SQLite has one
  } cases[] = {
      {"write to a read-only connection",
       [](SqliteDb& db) { db.ExecuteStatement("pragma query_only = 1; insert into t values(1);"); },
       SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)},
      {"statement that does not compile",
       [](SqliteDb& db) { db.ExecuteQuery("select * from missing;"); }, SQLITE_ERROR,
       "no such table: missing"},
      {"failure of a step",
       [](SqliteDb& db) { db.ExecuteQuery("select abs(-9223372036854775807 - 1);"); }, SQLITE_ERROR,
       "integer overflow"},
      {"the wrapper's own check", [](SqliteDb& db) { db.ExecuteScalar("select 1 where 0;"); },
       kSqliteDbError, "Invalid scalar query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SqliteError e = FailureOf(path, c.fail);
    EXPECT_EQ(e.ErrorCode(), c.code);
    // The fields are exactly these two, message first, and the database path is passed through
    // unchanged.
    EXPECT_EQ(SqliteFailureFields(e, path),
              (EventFields{{"GRAVIX_SQLITE_MESSAGE", c.message}, {"GRAVIX_DATABASE", path}}));
  }
}

TEST(SqliteFailureTest, ACodeWithoutDetailGetsSqlitesTextForIt) {
  for (int code : {SQLITE_BUSY, SQLITE_READONLY, SQLITE_CANTOPEN, SQLITE_NOTADB}) {
    SCOPED_TRACE(code);
    // With a null detail text, the message falls back to sqlite3_errstr for the code.
    EXPECT_EQ(SqliteFailureMessage(SqliteError(code, nullptr)), sqlite3_errstr(code));
  }
}

TEST(SqliteFailureTest, TheFieldsReachTheJournalBesideTheFixedText) {
  const SqliteError e(SQLITE_READONLY, "attempt to write a readonly database");
  // The four fixed fields come first and the SQLite fields are appended after them. PRIORITY=3 is
  // the syslog error level for kError, and the fixed message keeps only the code, 8 being
  // SQLITE_READONLY.
  const std::vector<std::string> fields =
      JournalFields(EventType::kError, "Gravix", "Gravix UpdateStatusXDB SQLite exception: 8",
                    SqliteFailureFields(e, "/var/lib/gravix/lab/Vennor.sqb"));
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "MESSAGE=Gravix UpdateStatusXDB SQLite exception: 8",
                        "PRIORITY=3",
                        "SYSLOG_IDENTIFIER=Gravix",
                        "GRAVIX_EVENT_TYPE=1",
                        "GRAVIX_SQLITE_MESSAGE=attempt to write a readonly database",
                        "GRAVIX_DATABASE=/var/lib/gravix/lab/Vennor.sqb",
                    }));
}

}  // namespace
}  // namespace gravix
