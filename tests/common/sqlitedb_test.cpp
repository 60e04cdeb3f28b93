/*
 * Tests the C++ layer over SQLite. SqliteDb opens a file and runs statements, queries and scalar
 * reads; SqliteQuery owns one prepared statement and steps forward through its rows; SqliteBuffer
 * formats SQL with %q quoting; SqliteError holds a code and a message of the form NAME[code]:
 * detail. Errors raised by the layer itself use code 1000, named CPPSQLITE_ERROR, while SQLite's
 * own errors keep their code and text. Several tests check that a statement's lock is released: a
 * second connection with a zero busy timeout fails at once while a read is still open.
 */
#include "common/sqlitedb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using test::TempDir;

// Runs fn, expects it to throw SqliteError, and returns the message.
template <typename Fn>
std::string ThrownMessage(Fn&& fn, int* code = nullptr) {
  try {
    fn();
  } catch (const SqliteError& e) {
    if (code != nullptr) *code = e.ErrorCode();
    return e.ErrorMessage();
  }
  // Reaching this point means fn returned normally. The test is marked failed and an empty message
  // is returned, so the caller's comparison fails as well.
  ADD_FAILURE() << "no SqliteError was thrown";
  return "";
}

// Codes 0..25, 100 and 101 have names, and 1000 is the layer's own code. 26 and every other value,
// including INT_MIN and INT_MAX, fall to UNKNOWN_ERROR.
TEST(SqliteCodeNameTest, NamesEveryCodeAndUnknownOnes) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {0, "SQLITE_OK"},           {1, "SQLITE_ERROR"},        {2, "SQLITE_INTERNAL"},
      {3, "SQLITE_PERM"},         {4, "SQLITE_ABORT"},        {5, "SQLITE_BUSY"},
      {6, "SQLITE_LOCKED"},       {7, "SQLITE_NOMEM"},        {8, "SQLITE_READONLY"},
      {9, "SQLITE_INTERRUPT"},    {10, "SQLITE_IOERR"},       {11, "SQLITE_CORRUPT"},
      {12, "SQLITE_NOTFOUND"},    {13, "SQLITE_FULL"},        {14, "SQLITE_CANTOPEN"},
      {15, "SQLITE_PROTOCOL"},    {16, "SQLITE_EMPTY"},       {17, "SQLITE_SCHEMA"},
      {18, "SQLITE_TOOBIG"},      {19, "SQLITE_CONSTRAINT"},  {20, "SQLITE_MISMATCH"},
      {21, "SQLITE_MISUSE"},      {22, "SQLITE_NOLFS"},       {23, "SQLITE_AUTH"},
      {24, "SQLITE_FORMAT"},      {25, "SQLITE_RANGE"},       {100, "SQLITE_ROW"},
      {101, "SQLITE_DONE"},       {1000, "CPPSQLITE_ERROR"},  {26, "UNKNOWN_ERROR"},
      {-1, "UNKNOWN_ERROR"},      {99, "UNKNOWN_ERROR"},      {102, "UNKNOWN_ERROR"},
      {266, "UNKNOWN_ERROR"},     {999, "UNKNOWN_ERROR"},     {1001, "UNKNOWN_ERROR"},
      {INT_MIN, "UNKNOWN_ERROR"}, {INT_MAX, "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(c.name, SqliteCodeName(c.code));
  }
}

TEST(SqliteErrorTest, FormatsCodeNameCodeAndDetail) {
  const struct {
    int code;
    const char* detail;
    const char* message;
  } cases[] = {
      {1000, "Database not open", "CPPSQLITE_ERROR[1000]: Database not open"},
      {5, "database is locked", "SQLITE_BUSY[5]: database is locked"},
      {1, nullptr, "SQLITE_ERROR[1]: "},
      {26, "x", "UNKNOWN_ERROR[26]: x"},
      {-3, "", "UNKNOWN_ERROR[-3]: "},
  };
  // A null detail prints as nothing after ": ", the same as an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SqliteError e(c.code, c.detail);
    EXPECT_EQ(c.code, e.ErrorCode());
    EXPECT_STREQ(c.message, e.ErrorMessage());
  }
}

TEST(SqliteErrorTest, ReleasesSqliteDetailAndCopiesOwnTheirMessage) {
  // The released detail would show as a leak under the address sanitizer if
  // it were kept, and as a use-after-free if the message pointed into it.
  char* detail = sqlite3_mprintf("%s", "near \"selec\": syntax error");
  // The argument true makes the error release detail itself; the message it formats must not point
  // into that buffer.
  auto* original = new SqliteError(1, detail, true);
  SqliteError copy(*original);
  SqliteError assigned(1000, "other");
  assigned = *original;
  // Distinct pointers show that the copy built its own message, so deleting the original below
  // cannot leave the copy dangling.
  EXPECT_NE(original->ErrorMessage(), copy.ErrorMessage());
  delete original;
  EXPECT_STREQ("SQLITE_ERROR[1]: near \"selec\": syntax error", copy.ErrorMessage());
  EXPECT_STREQ("SQLITE_ERROR[1]: near \"selec\": syntax error", assigned.ErrorMessage());
  EXPECT_EQ(1, assigned.ErrorCode());
  // Self-assignment must leave the message intact.
  SqliteError& self = assigned;
  assigned = self;
  EXPECT_STREQ("SQLITE_ERROR[1]: near \"selec\": syntax error", assigned.ErrorMessage());
}

TEST(SqliteBufferTest, FormatsWithSqliteQuoting) {
  SqliteBuffer buffer;
  // A new buffer holds no text and converts to nullptr.
  EXPECT_EQ(nullptr, static_cast<const char*>(buffer));
  const struct {
    const char* value;
    const char* sql;
  } cases[] = {
      {"1", "select * from t where k = '1';"},
      {"O'Brien", "select * from t where k = 'O''Brien';"},
      {"''", "select * from t where k = '''''';"},
      {"", "select * from t where k = '';"},
      {nullptr, "select * from t where k = '(NULL)';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // %q doubles each single quote, e.g. O'Brien becomes O''Brien, and a null argument prints as
    // (NULL). Each Format replaces the buffer's text and returns the same pointer the buffer
    // converts to.
    const char* text = buffer.Format("select * from t where k = '%q';", c.value);
    EXPECT_STREQ(c.sql, text);
    EXPECT_EQ(text, static_cast<const char*>(buffer));
  }
  EXPECT_STREQ("select count(lanid) from 'lan_tbl';",
               buffer.Format("select count(%q) from '%q';", "lanid", "lan_tbl"));
  EXPECT_STREQ("7 -2", buffer.Format("%d %d", 7, -2));
  // Clear empties the buffer and may be called again on an empty one.
  buffer.Clear();
  EXPECT_EQ(nullptr, static_cast<const char*>(buffer));
  buffer.Clear();
  EXPECT_EQ(nullptr, static_cast<const char*>(buffer));
}

// A fresh database file in a temporary folder with one small table.
class SqliteDbTest : public ::testing::Test {
 protected:
  // Row 1 holds one value of each storage class (integer, text, real, blob and NULL) in columns
  // a..e, which the field tests rely on. Row 2 holds empty text in b.
  void SetUp() override {
    path_ = dir_.path() + "/test.sqb";
    db_.Open(path_.c_str());
    db_.ExecuteStatement(
        "create table t (a integer, b text, c real, d blob, e text);"
        "insert into t values (1, 'one', 1.5, x'00ff', null);"
        "insert into t values (2, '', 2.5, x'01', 'x');"
        "insert into t values (3, 'three', 3.5, x'02', 'y');");
  }

  TempDir dir_;
  std::string path_;
  SqliteDb db_;
};

TEST(SqliteDbClosedTest, EveryOperationNeedsAnOpenDatabase) {
  SqliteDb db;
  // Close on a database never opened, even twice in a row, must not throw.
  db.Close();
  db.Close();
  const char* expected = "CPPSQLITE_ERROR[1000]: Database not open";
  int code = 0;
  EXPECT_EQ(expected, ThrownMessage([&] { db.ExecuteStatement("select 1;"); }, &code));
  EXPECT_EQ(1000, code);
  EXPECT_EQ(expected, ThrownMessage([&] { db.ExecuteQuery("select 1;"); }));
  EXPECT_EQ(expected, ThrownMessage([&] { db.ExecuteScalar("select 1;"); }));
  // SetBusyTimeout on a closed database does not throw either.
  db.SetBusyTimeout(100);
}

TEST(SqliteDbClosedTest, OpenFailureCarriesSqliteCodeAndText) {
  TempDir dir;
  std::string path = dir.path() + "/no-such-folder/x.sqb";
  SqliteDb db;
  int code = 0;
  std::string message = ThrownMessage([&] { db.Open(path.c_str()); }, &code);
  EXPECT_EQ(SQLITE_CANTOPEN, code);
  EXPECT_EQ("SQLITE_CANTOPEN[14]: unable to open database file", message);
  // A failed Open leaves the object closed, so later calls report "Database not open".
  db.Close();
  EXPECT_EQ("CPPSQLITE_ERROR[1000]: Database not open",
            ThrownMessage([&] { db.ExecuteStatement("select 1;"); }));
}

TEST_F(SqliteDbTest, CloseThenReopenSeesCommittedData) {
  db_.Close();
  db_.Close();
  db_.Open(path_.c_str());
  EXPECT_EQ(3, db_.ExecuteScalar("select count(*) from t;"));
  // Open on an already open database is accepted, and the data is still visible through it.
  db_.Open(path_.c_str());
  EXPECT_EQ(3, db_.ExecuteScalar("select count(*) from t;"));
}

TEST_F(SqliteDbTest, ExecuteStatementRunsEveryStatementAndCountsChanges) {
  EXPECT_EQ(2, db_.ExecuteStatement("update t set b = 'z' where a >= 2;"));
  // Only the last statement's change count is returned. Both inserts take effect, giving 5 rows,
  // yet the call returns 1.
  EXPECT_EQ(1,
            db_.ExecuteStatement("insert into t (a) values (10); insert into t (a) values (11);"));
  EXPECT_EQ(5, db_.ExecuteScalar("select count(*) from t;"));
  // A delete that matches nothing returns 0 and does not throw.
  EXPECT_EQ(0, db_.ExecuteStatement("delete from t where a = 99;"));

  const struct {
    const char* sql;
    int code;
    const char* message;
  } failures[] = {
      {"insert into nosuch values (1);", 1, "SQLITE_ERROR[1]: no such table: nosuch"},
      {"selec 1;", 1, "SQLITE_ERROR[1]: near \"selec\": syntax error"},
      {"create table u (k primary key); insert into u values (1); insert into u values (1);", 19,
       "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.k"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.sql);
    int code = 0;
    EXPECT_EQ(f.message, ThrownMessage([&] { db_.ExecuteStatement(f.sql); }, &code));
    EXPECT_EQ(f.code, code);
  }
}

TEST_F(SqliteDbTest, ExecuteQueryWalksRowsForwardOnly) {
  SqliteQuery q = db_.ExecuteQuery("select a, b from t order by a;");
  ASSERT_EQ(2, q.FieldCount());
  std::string seen;
  while (!q.AtEnd()) {
    seen += std::string(q.FieldText(0)) + "=" + q.FieldText(1) + ";";
    q.Next();
  }
  EXPECT_EQ("1=one;2=;3=three;", seen);
  // Finalize may be called twice. Afterwards the query holds no statement, and any read throws the
  // null-machine error.
  q.Finalize();
  q.Finalize();
  EXPECT_EQ("CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
            ThrownMessage([&] { q.AtEnd(); }));

  // A query with no rows is at its end at once, yet it still reports its columns and their names.
  SqliteQuery none = db_.ExecuteQuery("select a from t where a > 100;");
  EXPECT_TRUE(none.AtEnd());
  EXPECT_EQ(1, none.FieldCount());
  EXPECT_STREQ("a", none.FieldName(0));
}

TEST_F(SqliteDbTest, ExecuteQueryCompilesOnlyTheFirstStatement) {
  // Only the first statement is compiled and run. The delete after it never executes, so the count
  // stays 3.
  SqliteQuery q = db_.ExecuteQuery("select count(*) from t; delete from t;");
  ASSERT_FALSE(q.AtEnd());
  EXPECT_STREQ("3", q.FieldText(0));
  q.Finalize();
  EXPECT_EQ(3, db_.ExecuteScalar("select count(*) from t;"));
}

TEST_F(SqliteDbTest, ExecuteQueryFailures) {
  const struct {
    const char* sql;
    int code;
    const char* message;
  } cases[] = {
      // A compile failure carries no detail.
      {"selec a from t;", 1, "SQLITE_ERROR[1]: "},
      {"select nosuch from t;", 1, "SQLITE_ERROR[1]: "},
      // A step failure carries the real code, not the generic one of step.
      {"insert into u values (1);", 19, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: u.k"},
      {"select abs(-9223372036854775807 - 1);", 1, "SQLITE_ERROR[1]: integer overflow"},
  };
  // Table u gets one row, so inserting the same key again fails when the statement steps.
  db_.ExecuteStatement("create table u (k primary key); insert into u values (1);");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    int code = 0;
    EXPECT_EQ(c.message, ThrownMessage([&] { db_.ExecuteQuery(c.sql); }, &code));
    EXPECT_EQ(c.code, code);
  }
  // The database is still usable afterwards.
  EXPECT_EQ(1, db_.ExecuteScalar("select count(*) from u;"));
}

TEST_F(SqliteDbTest, FailedNextDropsTheStatement) {
  db_.ExecuteStatement(
      "create table n (v integer); insert into n values (5);"
      "insert into n values (-9223372036854775807 - 1);");
  // The second row holds the smallest 64-bit integer. abs succeeds on the first row and overflows
  // on the second, so the failure arises inside Next.
  SqliteQuery q = db_.ExecuteQuery("select abs(v) from n order by rowid;");
  ASSERT_FALSE(q.AtEnd());
  EXPECT_STREQ("5", q.FieldText(0));
  int code = 0;
  EXPECT_EQ("SQLITE_ERROR[1]: integer overflow", ThrownMessage([&] { q.Next(); }, &code));
  EXPECT_EQ(1, code);
  // After the failed step the query has dropped its statement, so every accessor throws the
  // null-machine error.
  const std::string nullVm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.AtEnd(); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.Next(); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldCount(); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldText(0); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldTextOr(0, "d"); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldTextOr("v", "d"); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldIndex("v"); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldName(0); }));
  EXPECT_EQ(nullVm, ThrownMessage([&] { q.FieldType(0); }));
  // Finalize is still accepted on the emptied query.
  q.Finalize();
}

TEST_F(SqliteDbTest, FieldAccessChecksIndexesAndNames) {
  // Column B is an alias of b, and names are matched case-sensitively: "A" is not found while "a"
  // is, and "B" maps to index 5, not 1.
  SqliteQuery q = db_.ExecuteQuery("select a, b, c, d, e, b as B from t where a = 1;");
  ASSERT_EQ(6, q.FieldCount());
  const std::string badIndex = "CPPSQLITE_ERROR[1000]: Invalid field index requested";
  // An index below 0 or at or past FieldCount throws, including the int extremes.
  for (int i : {-1, 6, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(badIndex, ThrownMessage([&] { q.FieldText(i); }));
    EXPECT_EQ(badIndex, ThrownMessage([&] { q.FieldName(i); }));
    EXPECT_EQ(badIndex, ThrownMessage([&] { q.FieldType(i); }));
    EXPECT_EQ(badIndex, ThrownMessage([&] { q.FieldTextOr(i, "d"); }));
  }
  const std::string badName = "CPPSQLITE_ERROR[1000]: Invalid field name requested";
  // A null name is refused like an unknown one.
  for (const char* name : {"A", "nosuch", "", " a", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    EXPECT_EQ(badName, ThrownMessage([&] { q.FieldIndex(name); }));
    EXPECT_EQ(badName, ThrownMessage([&] { q.FieldTextOr(name, "d"); }));
  }
  EXPECT_EQ(0, q.FieldIndex("a"));
  EXPECT_EQ(1, q.FieldIndex("b"));
  EXPECT_EQ(5, q.FieldIndex("B"));
  EXPECT_STREQ("B", q.FieldName(5));

  const struct {
    int index;
    int type;
    const char* orText;
  } columns[] = {
      {0, SQLITE_INTEGER, "1"},  {1, SQLITE_TEXT, "one"},     {2, SQLITE_FLOAT, "1.5"},
      {3, SQLITE_BLOB, nullptr}, {4, SQLITE_NULL, "default"},
  };
  // The blob column skips the text check. For the other columns, FieldTextOr returns the text form
  // of integer and real values and uses the default only for NULL.
  for (const auto& c : columns) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.type, q.FieldType(c.index));
    if (c.orText != nullptr) {
      EXPECT_STREQ(c.orText, q.FieldTextOr(c.index, "default"));
    }
  }
  // FieldText gives nullptr for NULL, which FieldTextOr replaces with the default.
  EXPECT_EQ(nullptr, q.FieldText(4));
  EXPECT_STREQ("default", q.FieldTextOr("e", "default"));
}

TEST_F(SqliteDbTest, FieldTextOrDistinguishesNullEmptyAndNoRow) {
  const struct {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"select e from t where a = 1;", "dflt"},  // SQL NULL
      {"select b from t where a = 2;", ""},      // empty text
      {"select b from t where a = 3;", "three"},
      {"select b from t where a = 99;", "dflt"},  // no row at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    SqliteQuery q = db_.ExecuteQuery(c.sql);
    // The index overload and the name overload must agree. With no row at all, the default is
    // returned instead of a throw.
    EXPECT_STREQ(c.expected, q.FieldTextOr(0, "dflt"));
    EXPECT_STREQ(c.expected, q.FieldTextOr(q.FieldName(0), "dflt"));
  }
}

TEST_F(SqliteDbTest, ExecuteScalarReadsLeadingDecimalNumber) {
  const struct {
    const char* value;  // SQL expression of the first column
    int expected;
  } cases[] = {
      {"'12abc'", 12},
      {"'abc'", 0},
      {"' -7'", -7},
      {"'+5'", 5},
      {"''", 0},
      {"null", 0},
      {"42", 42},
      {"-42", -42},
      {"3.9", 3},
      {"'\t\n 8 9'", 8},
      {"'- 3'", 0},
      {"'--3'", 0},
      {"'007'", 7},
      {"'2147483647'", INT_MAX},
      {"'-2147483648'", INT_MIN},
      {"'2147483648'", INT_MAX},
      {"'-99999999999999999999'", INT_MIN},
  };
  // Only the first column's text is read, as a leading decimal number. Leading whitespace and one
  // sign are skipped, reading stops at the first non-digit, text without digits gives 0, and
  // values beyond int clamp to INT_MAX or INT_MIN. For example, ' -7' gives -7, '- 3' and '--3'
  // give 0, and 3.9 gives 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SqliteBuffer sql;
    EXPECT_EQ(c.expected, db_.ExecuteScalar(sql.Format("select %s, 'second';", c.value)));
  }
  EXPECT_EQ(3, db_.ExecuteScalar("select count(a) from t;"));
}

TEST_F(SqliteDbTest, ExecuteScalarNeedsARow) {
  const char* expected = "CPPSQLITE_ERROR[1000]: Invalid scalar query";
  // A query with no row, and a statement that returns none, both throw "Invalid scalar query". A
  // compile failure passes SQLite's code through with an empty detail.
  EXPECT_EQ(expected, ThrownMessage([&] { db_.ExecuteScalar("select a from t where a > 100;"); }));
  EXPECT_EQ(expected, ThrownMessage([&] { db_.ExecuteScalar("delete from t where a = 99;"); }));
  EXPECT_EQ("SQLITE_ERROR[1]: ",
            ThrownMessage([&] { db_.ExecuteScalar("select count(*) from nosuch;"); }));
}

// A second connection whose busy timeout is zero sees a lock at once instead
// of waiting, which shows whether a statement is still alive.
bool OtherConnectionCanWrite(const std::string& path) {
  SqliteDb other;
  other.Open(path.c_str());
  other.SetBusyTimeout(0);
  try {
    // The insert needs to write, which an open read on another connection blocks.
    other.ExecuteStatement("insert into t (a) values (100);");
    return true;
  } catch (const SqliteError& e) {
    EXPECT_EQ(SQLITE_BUSY, e.ErrorCode());
    EXPECT_STREQ("SQLITE_BUSY[5]: database is locked", e.ErrorMessage());
    return false;
  }
}

TEST_F(SqliteDbTest, AssignmentMovesTheStatementAndFinalizesTheOldOne) {
  // A default-constructed query has no statement: reading from it throws, while Finalize does not.
  SqliteQuery first;
  EXPECT_EQ("CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
            ThrownMessage([&] { first.AtEnd(); }));
  first.Finalize();

  first = db_.ExecuteQuery("select a from t order by a;");
  ASSERT_FALSE(first.AtEnd());
  // An unfinished read keeps its shared lock, so a writer is refused.
  EXPECT_FALSE(OtherConnectionCanWrite(path_));

  SqliteQuery second;
  second = first;  // moves out of first
  EXPECT_EQ("CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer",
            ThrownMessage([&] { first.AtEnd(); }));
  first.Finalize();
  // second continues at the row first had reached, giving "1" and then "2".
  EXPECT_STREQ("1", second.FieldText(0));
  second.Next();
  EXPECT_STREQ("2", second.FieldText(0));
  EXPECT_EQ(1, second.FieldCount());

  // Assigning over a live query releases its statement and lock.
  second = db_.ExecuteQuery("select count(*) from t where a > 100;");
  EXPECT_STREQ("0", second.FieldText(0));
  second.Next();
  EXPECT_TRUE(second.AtEnd());
  // The count query has stepped past its only row and the earlier statement is gone, so the other
  // connection can write.
  EXPECT_TRUE(OtherConnectionCanWrite(path_));

  SqliteQuery& self = second;
  // Self-assignment keeps the statement: AtEnd still answers instead of throwing the null-machine
  // error.
  second = self;
  EXPECT_TRUE(second.AtEnd());
}

// Leaving the inner block destroys q in the middle of a read; only after that does the writer get
// through.
TEST_F(SqliteDbTest, DestroyingAQueryReleasesItsStatement) {
  {
    SqliteQuery q = db_.ExecuteQuery("select a from t order by a;");
    ASSERT_FALSE(q.AtEnd());
    EXPECT_FALSE(OtherConnectionCanWrite(path_));
  }
  EXPECT_TRUE(OtherConnectionCanWrite(path_));
}

TEST_F(SqliteDbTest, BusyTimeoutWaitsForAnotherConnectionsLock) {
  SqliteDb holder;
  holder.Open(path_.c_str());
  // An exclusive transaction on another connection locks out readers as well as writers.
  holder.ExecuteStatement("begin exclusive transaction;");

  // With a zero timeout, the query fails at once with SQLITE_BUSY.
  db_.SetBusyTimeout(0);
  int code = 0;
  EXPECT_EQ("SQLITE_BUSY[5]: database is locked",
            ThrownMessage([&] { db_.ExecuteQuery("select count(*) from t;"); }, &code));
  EXPECT_EQ(SQLITE_BUSY, code);

  // A freshly opened connection waits up to 5000 ms by default; the holder
  // lets go well inside that time.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.ExecuteStatement("commit transaction;");
  });
  SqliteDb waiter;
  waiter.Open(path_.c_str());
  // The insert waits until the holder commits after about 300 ms and then succeeds with one
  // change, so a later count gives 4 rows.
  EXPECT_NO_THROW(EXPECT_EQ(1, waiter.ExecuteStatement("insert into t (a) values (7);")));
  release.join();
  EXPECT_EQ(4, waiter.ExecuteScalar("select count(*) from t;"));
}

}  // namespace
}  // namespace gravix
