// The work limits of a SqliteDb connection on a real database file: the
// time spent inside SQLite (busy waits and time between calls left out), a
// stop switch thrown from another thread, and the busy timeout they keep.
#include "common/sqlitestopswitch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/sqlitedb.h"
#include "tests/support/exclusivelock.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Never ends on its own.
constexpr char kEndless[] =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs fn and returns the code of the SqliteError it throws, or -1
// when it throws none.
int ThrownCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SqliteError& e) {
    return e.ErrorCode();
  }
  return -1;
}

class WorkLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/work.sqb";
    SqliteDb db;
    db.Open(path_.c_str());
    db.ExecuteStatement(
        "create table t(v);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
        "insert into t select i from n;");
  }

  TempDir dir_;
  std::string path_;
};

// Every way a statement runs is interrupted with SQLITE_INTERRUPT once it
// has worked for the time limit.
TEST_F(WorkLimitsTest, TimeLimitInterruptsEveryKindOfCall) {
  const struct {
    const char* name;
    std::function<void(SqliteDb&)> run;
  } cases[] = {
      {"ExecuteQuery", [](SqliteDb& db) { db.ExecuteQuery(kEndless); }},
      {"ExecuteScalar", [](SqliteDb& db) { db.ExecuteScalar(kEndless); }},
      {"ExecuteStatement", [](SqliteDb& db) { db.ExecuteStatement(kEndless); }},
      {"Next",
       [](SqliteDb& db) {
         SqliteQuery q = db.ExecuteQuery(
             "with recursive c(x) as (select 1 union all select x + 1 from c) select x from c;");
         for (;;) q.Next();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteDb db;
    db.SetWorkLimits(200ms, nullptr);
    db.Open(path_.c_str());
    const auto start = Clock::now();
    EXPECT_EQ(ThrownCode([&] { c.run(db); }), SQLITE_INTERRUPT);
    EXPECT_GE(SecondsSince(start), 0.19);
    EXPECT_LT(SecondsSince(start), 5.0);
  }
}

// The limit covers the connection's work since Open, not one call: many
// short steps add up. Time between the calls (sends to a client) and busy
// waits for another process's lock do not count.
TEST_F(WorkLimitsTest, OnlyTimeInsideSqliteCounts) {
  {
    SqliteDb db;
    db.SetWorkLimits(100ms, nullptr);
    db.Open(path_.c_str());
    SqliteQuery q = db.ExecuteQuery("select v from t;");
    int rows = 0;
    for (; !q.AtEnd() && rows < 40; q.Next(), ++rows) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rows, 40) << "time between steps was counted as work";
  }
  {
    SqliteDb db;
    db.SetWorkLimits(300ms, nullptr);
    db.Open(path_.c_str());
    std::thread release;
    {
      auto lock = std::make_unique<ExclusiveLock>(path_);
      release = std::thread([lock = std::move(lock)]() mutable {
        std::this_thread::sleep_for(900ms);
        lock.reset();
      });
      // Waits about 900 ms for the lock, then works over 2000 rows.
      EXPECT_EQ(db.ExecuteScalar("select count(*) from t where v > 0;"), 2000);
    }
    release.join();
  }
  {
    SqliteDb db;
    db.SetWorkLimits(50ms, nullptr);
    db.Open(path_.c_str());
    EXPECT_EQ(ThrownCode([&] {
                for (;;) db.ExecuteScalar("select count(*) from t, t as u where u.v < 20;");
              }),
              SQLITE_INTERRUPT);
  }
}

// The busy handler that replaces SQLite's own keeps its timeout.
TEST_F(WorkLimitsTest, BusyTimeoutStillEndsWithBusy) {
  ExclusiveLock lock(path_);
  for (int timeout : {0, 400}) {
    SCOPED_TRACE(timeout);
    SqliteDb db;
    db.SetBusyTimeout(timeout);
    db.SetWorkLimits(100ms, nullptr);
    db.Open(path_.c_str());
    const auto start = Clock::now();
    EXPECT_EQ(ThrownCode([&] { db.ExecuteScalar("select count(*) from t;"); }), SQLITE_BUSY);
    EXPECT_GE(SecondsSince(start), timeout / 1000.0 - 0.01);
    // Room for a loaded machine, still short of SQLite's own 5 s default.
    EXPECT_LT(SecondsSince(start), timeout / 1000.0 + 4.0);
  }
}

// A stop from another thread ends a running statement and a busy wait at
// once, and every statement after it until Resume.
TEST_F(WorkLimitsTest, StopEndsRunningWorkAndWaitsUntilResume) {
  SqliteStopSwitch stopSwitch;
  const struct {
    const char* name;
    bool locked;  // another connection holds the file: the statement waits
    const char* sql;
    int code;
  } cases[] = {
      {"Working", false, kEndless, SQLITE_INTERRUPT},
      {"WaitingForALock", true, "select count(*) from t;", SQLITE_BUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ExclusiveLock> lock;
    if (c.locked) lock = std::make_unique<ExclusiveLock>(path_);
    SqliteDb db;
    db.SetWorkLimits(0ms, &stopSwitch);
    db.Open(path_.c_str());
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stopSwitch.Stop();
    });
    const auto start = Clock::now();
    EXPECT_EQ(ThrownCode([&] { db.ExecuteScalar(c.sql); }), c.code);
    // The stop comes after 300 ms; a busy wait it did not end would last
    // the default 5 s.
    EXPECT_LT(SecondsSince(start), 4.0);
    stopper.join();
    lock.reset();

    EXPECT_EQ(ThrownCode([&] { db.ExecuteScalar("select count(*) from t where v > 0;"); }),
              SQLITE_INTERRUPT);
    stopSwitch.Resume();
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t where v > 0;"), 2000);
  }
}

// A connection opened without limits runs as before: a stopped switch it
// was not given does not touch it, and no time limit applies.
TEST_F(WorkLimitsTest, UnboundedConnectionIsNeverInterrupted) {
  SqliteStopSwitch stopSwitch;
  stopSwitch.Stop();
  SqliteDb db;
  db.Open(path_.c_str());
  EXPECT_EQ(db.ExecuteScalar("select count(*) from t, t as u where u.v < 20;"), 38000);
}

// The switch's own bookkeeping is asserted: a handle listed twice (closed
// without Remove, its address handed out again) or a switch that goes while
// it still lists a connection stops the test build.
TEST(SqliteStopSwitchDeathTest, ListingMistakesStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  SqliteStopSwitch stopSwitch;
  stopSwitch.Add(db.get());
  EXPECT_DEATH(stopSwitch.Add(db.get()), "added");
  EXPECT_DEATH(SqliteStopSwitch().Add(db.get()), "open_.empty\\(\\)");
  stopSwitch.Remove(db.get());
}

}  // namespace
}  // namespace gravix::test
