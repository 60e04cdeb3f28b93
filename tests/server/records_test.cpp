// The record queries inside the service process: the presence check against
// the count query it replaces, the buffered stream's bytes, one snapshot for
// both passes while another connection writes, and the send limits that
// keep a client that stops reading from holding the database.
#include "server/recordqueries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/sqlitedb.h"
#include "server/connectionitems.h"
#include "tests/support/inprocessservice.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The presence check answers what "select count(column) from 'table';" > 0
// answers, for every text, failures and their codes included.

struct Outcome {
  bool ok;
  bool present;
  int code;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (!o.ok) return out << "SQLite error " << o.code;
  return out << (o.present ? "present" : "absent");
}

TEST(HasNonNullValueTest, AgreesWithTheCountQuery) {
  TempDir dir;
  const std::string path = dir.path() + "/t.sqb";
  SqliteDb db;
  db.Open(path.c_str());
  db.ExecuteStatement(
      "create table full_tbl(a, b, \"odd name\");"
      "insert into full_tbl values(1, NULL, NULL), (2, NULL, NULL), (NULL, 'x', NULL);"
      "create table empty_tbl(a);"
      "create table allnull_tbl(a); insert into allnull_tbl values(NULL), (NULL);"
      "create table late_tbl(a);"
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 500) "
      "insert into late_tbl select NULL from n;"
      "insert into late_tbl values('last');"
      "create table \"quote'tbl\"(a); insert into \"quote'tbl\" values(5);"
      "create table norowid_tbl(a primary key, b) without rowid;"
      "insert into norowid_tbl values(1, NULL);");
  const char* const tables[] = {"full_tbl",    "FULL_TBL",    "empty_tbl",
                                "allnull_tbl", "late_tbl",    "quote'tbl",
                                "nosuch_tbl",  "norowid_tbl", ""};
  const char* const columns[] = {"a",     "b",    "*",     "nosuch",     "rowid",        "A",
                                 "1",     "NULL", "a + 1", "distinct a", "count(a)",     "'text'",
                                 "\"a\"", "a, b", "",      "odd name",   "\"odd name\"", "_rowid_",
                                 "b)--"};
  for (const char* table : tables) {
    for (const char* column : columns) {
      SCOPED_TRACE(std::string("table [") + table + "] column [" + column + "]");
      Outcome counted{true, false, 0};
      try {
        SqliteBuffer sql;
        sql.Format("select count(%q) from '%q';", column, table);
        counted.present = db.ExecuteScalar(sql) > 0;
      } catch (const SqliteError& e) {
        counted = Outcome{false, false, e.ErrorCode()};
      }
      Outcome checked{true, false, 0};
      try {
        checked.present = HasNonNullValue(db, column, table);
      } catch (const SqliteError& e) {
        checked = Outcome{false, false, e.ErrorCode()};
      }
      EXPECT_EQ(checked, counted);
    }
  }
}

// ---------------------------------------------------------------------------
// The buffered stream sends exactly the items it was given.

TEST(RecordStreamTest, BytesEqualTheItemsWhateverTheirSizes) {
  const std::vector<std::string> values = {"",
                                           "7",
                                           std::string(RecordStream::kFlushThreshold - 9, 'a'),
                                           "b",
                                           std::string(3 * RecordStream::kFlushThreshold, 'c'),
                                           std::string(100, 'd')};
  std::string expected;
  AppendIntegerItem(expected, static_cast<std::int32_t>(values.size()));
  for (int round = 0; round < 3; ++round) {
    for (const std::string& v : values) AppendCountedString(expected, v);
  }
  AppendIntegerItem(expected, -201);

  TcpServer server;
  server.OnConnect = [&](TcpConnection& c) {
    ConnectionRecordSink sink(c, RecordStreamLimits{});
    RecordStream stream(sink);
    stream.Flush();  // nothing held: nothing sent
    stream.WriteIntegerItem(static_cast<std::int32_t>(values.size()));
    for (int round = 0; round < 3; ++round) {
      for (const std::string& v : values) stream.WriteCountedString(v);
    }
    stream.Flush();
    WriteIntegerItem(c, -201);
  };
  server.DefaultPort = FindFreePort();
  server.Activate();
  RawClient client(server.DefaultPort);
  EXPECT_EQ(client.ReadExact(expected.size()), expected);
}

// ---------------------------------------------------------------------------
// Inside the service module, between the passes and with shortened limits.

// Runs one statement on its own connection without waiting for locks;
// returns SQLite's result code.
int TryWrite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 0);
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

struct SnapshotCase {
  const char* name;
  const char* journalMode;
  const char* write;   // run by another connection between the passes
  bool writerBlocked;  // a rollback journal keeps the writer out; WAL lets it in
};

class SnapshotTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotTest, AnnouncedRowCountMatchesTheRowsSent) {
  const SnapshotCase& c = GetParam();
  std::string dbPath;
  std::atomic<bool> armed{false};
  std::atomic<int> writeResult{-1};
  TGravixOptions options;
  options.recordQueryBetweenPasses = [&] {
    if (armed.exchange(false)) writeResult = TryWrite(dbPath, c.write);
  };
  InProcessService service(
      [&](const std::string& db) {
        QueryRows(db, std::string("pragma journal_mode=") + c.journalMode + ";");
        dbPath = db;
      },
      std::move(options));
  const std::string select = "select * from xp_tbl where status = 'done';";
  const std::string before = ExpectedStream(QueryRows(service.dbPath(), select), 7);

  armed = true;
  std::unique_ptr<RawClient> client = service.Connect();
  client->SendLine("GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c d");
  EXPECT_EQ(ReadStream(*client), before);
  EXPECT_EQ(writeResult, c.writerBlocked ? SQLITE_BUSY : SQLITE_OK);

  // The read lock ends with the request: the same write now goes through.
  if (c.writerBlocked) {
    EXPECT_EQ(TryWrite(service.dbPath(), c.write), SQLITE_OK);
  }
  client->SendLine("GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c d");
  const std::string after = ExpectedStream(QueryRows(service.dbPath(), select), 7);
  EXPECT_NE(after, before);
  EXPECT_EQ(ReadStream(*client), after);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SnapshotTest,
    ::testing::Values(
        SnapshotCase{"InsertRollbackJournal", "delete",
                     "insert into xp_tbl(experimentid, status) values('XP9001', 'done');", true},
        SnapshotCase{"DeleteRollbackJournal", "delete",
                     "delete from xp_tbl where status = 'done' and xpid > 10;", true},
        SnapshotCase{"InsertWal", "wal",
                     "insert into xp_tbl(experimentid, status) values('XP9001', 'done');", false},
        SnapshotCase{"DeleteWal", "wal", "delete from xp_tbl where status = 'done' and xpid > 10;",
                     false}),
    [](const ::testing::TestParamInfo<SnapshotCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// A client that does not keep up with a large result loses its connection
// once a send limit runs out, and no longer holds anything.

struct LimitCase {
  const char* name;
  std::chrono::milliseconds stall;
  std::chrono::milliseconds total;
  bool trickle;  // reads a few bytes now and then instead of nothing
  const char* reason;
};

class SendLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SendLimitTest, StalledClientReleasesTheLocks) {
  const LimitCase& c = GetParam();
  TGravixOptions options;
  options.recordStreamLimits = RecordStreamLimits{c.stall, c.total};
  InProcessService service(
      [](const std::string& db) {
        // About 20 MB of result, far more than the socket buffers hold.
        QueryRows(
            db,
            "create table big_tbl(id, v);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000) "
            "insert into big_tbl select i, printf('%0100d', i) from n;");
      },
      std::move(options));

  std::unique_ptr<RawClient> slow = service.Connect();
  slow->SetReceiveBuffer(4096);
  slow->SendLine("GET DBAPI=OPENCALL0 TBL=big_tbl COUNTFLD=id a b");
  // Reads nothing, or a few bytes now and then, until the service gives up
  // on the connection, which its event says.
  EXPECT_TRUE(WaitUntil(
      [&] {
        if (!service.Events().empty()) return true;
        if (c.trickle) {
          slow->ReadExact(16);
          std::this_thread::sleep_for(20ms);
        }
        return false;
      },
      120s));

  // Another client's record request is served: the record query section is
  // free.
  std::unique_ptr<RawClient> other = service.Connect();
  other->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c");
  EXPECT_EQ(
      ReadStream(*other),
      ExpectedStream(
          QueryRows(service.dbPath(), "select * from xp_tbl where experimentid = 'XP0001';"), 7));
  // And the database's read lock is gone: a writer gets in at once.
  EXPECT_EQ(TryWrite(service.dbPath(), "update big_tbl set v = 'w' where id = 1;"), SQLITE_OK);
  EXPECT_EQ(service.Events(),
            std::vector<std::string>{std::string("ERROR Gravix: TCP Exception: Not connected: ") +
                                     c.reason});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SendLimitTest,
    ::testing::Values(LimitCase{"ClientStopsReading", 300ms, 600s, false,
                                "Write timed out: the peer stopped reading."},
                      LimitCase{"ClientReadsTooSlowly", 600s, 1500ms, true,
                                "Write timed out: the data was not sent in time."}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gravix::test
