// The bounds on the database work of requests, against the real gravixsrv
// over real sockets: a runaway statement is interrupted, SQLite's heap is
// capped, a stop ends running statements at once, and a client that does not
// read its result no longer holds up the record queries of others. Short
// limits reach the server through GRAVIX_TEST_LIMITS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/connectionitems.h"
#include "tests/support/dbpeek.h"
#include "tests/support/exclusivelock.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "limits-password";
// A statement that never ends on its own: it counts an endless recursion.
// Comments stand for blanks, which would split the parameter.
constexpr char kEndlessKey[] =
    "(with/**/recursive/**/c(x)/**/as/**/(select/**/1/**/union/**/all/**/select/**/x+1/**/"
    "from/**/c)/**/select/**/count(*)/**/from/**/c)";
// Needs about 200 MB of SQLite's heap at once.
constexpr char kHugeKey[] = "length(randomblob(200000000))";
// Enough measurements for an encoded result of about 6.5 MiB: more than the
// socket buffers of the loopback take in (up to 4 MiB for sending alone),
// less than the 8 MiB a result may have to be held in memory.
constexpr int kMeasurements = 120000;
constexpr char kMeasurementsRequest[] =
    "GET DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid A= B= C=";

class QueryLimitsTest : public ::testing::Test {
 protected:
  // Makes the lab database and starts gravixsrv with `limits` as its
  // GRAVIX_TEST_LIMITS (none when empty).
  void Start(const std::string& limits, int measurements = 500) {
    port_ = FindFreePort();
    db_ = MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_), "--password", kPassword,
                                        "--measurements", std::to_string(measurements)});
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    if (!limits.empty()) options.env["GRAVIX_TEST_LIMITS"] = limits;
    server_ = std::make_unique<ServerProcess>(options);
  }

  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(port_);
    if (client->Handshake(kPassword) != 0) throw std::runtime_error("handshake refused");
    return client;
  }

  std::string ExpectedRecord(const std::string& id) const {
    return RecordStream(PeekRows(db_, "select * from xp_tbl where experimentid='" + id + "'"));
  }

  static std::string RecordRequest(const std::string& id) {
    return "GET DBAPI=EXPERIMENT_RECORD ID=" + id + " TBL= COUNTFLD= KEY=";
  }

  TempDir dir_;
  int port_ = 0;
  std::string db_;
  std::unique_ptr<ServerProcess> server_;
};

// ---------------------------------------------------------------------------
// A statement that works too long, or needs too much of SQLite's heap, is
// answered -201 with the SQLite code in its event; the server serves the
// next request as before.

struct RunawayCase {
  const char* name;
  const char* limits;
  const char* key;
  int code;  // the SQLite code the event names
};

class RunawayTest : public QueryLimitsTest, public ::testing::WithParamInterface<RunawayCase> {};

TEST_P(RunawayTest, IsAnsweredDatabaseFailedAndTheServerGoesOn) {
  const RunawayCase& c = GetParam();
  Start(c.limits);
  auto client = Connect();
  const auto start = Clock::now();
  client->SendLine(std::string("GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=") + c.key +
                   " CONDITION=x");
  EXPECT_EQ(client->ReadInteger(20s), -201);
  std::printf("[ limits ] %s answered after %.2f s\n", c.name,
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_TRUE(
      server_->WaitForEventLog("Gravix LoadFromXDB SQLite exception: " + std::to_string(c.code)))
      << server_->EventLogText();

  client->SendLine(RecordRequest("XP0003"));
  EXPECT_EQ(ReadRecordStream(*client), ExpectedRecord("XP0003"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RunawayTest,
    ::testing::Values(
        RunawayCase{"EndlessStatement", "statementTimeLimitMs=400", kEndlessKey, SQLITE_INTERRUPT},
        RunawayCase{"HeapBeyondTheLimit", "sqliteHeapLimit=33554432", kHugeKey, SQLITE_NOMEM}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return std::string(info.param.name); });

// Waiting for a database another process has locked is not work: a request
// that waits longer than the statement time limit and then works briefly is
// served whole.
TEST_F(QueryLimitsTest, BusyWaitDoesNotCountAsStatementTime) {
  Start("statementTimeLimitMs=300");
  const std::string expected = RecordStream(PeekRows(db_, "select * from xpmeasure_tbl"));
  auto client = Connect();
  {
    ExclusiveLock lock(db_);
    client->SendLine(kMeasurementsRequest);
    std::this_thread::sleep_for(1200ms);
  }
  EXPECT_EQ(ReadRecordStream(*client), expected);
  EXPECT_EQ(server_->EventLogText().find("SQLite exception"), std::string::npos)
      << server_->EventLogText();
}

// ---------------------------------------------------------------------------
// A stop ends running statements and busy waits at once: SIGTERM during a
// request that would go on far beyond the stop's 5 s wait ends the server
// with exit 0, quickly.

struct StopCase {
  const char* name;
  bool lockDatabase;  // the request waits for a lock instead of working
  std::string request;
};

class StopTest : public QueryLimitsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, EndsTheRunningRequestAndExitsCleanly) {
  const StopCase& c = GetParam();
  Start("");
  auto client = Connect();
  std::optional<ExclusiveLock> lock;
  if (c.lockDatabase) lock.emplace(db_);
  client->SendLine(c.request);
  // Long enough for the request to be inside SQLite.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(server_->Running());

  const auto start = Clock::now();
  const std::optional<int> status = server_->Stop(30s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[ limits ] stop during %s took %.2f s, exit %d\n", c.name, seconds,
              status.value_or(-1));
  EXPECT_EQ(status, 0);
  // A stop that waited for the request would give up on its thread after
  // 5 s, which the entry below shows; the time itself only needs to be
  // short for a loaded machine.
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(server_->EventLogText().find("Terminate Thread Timeout"), std::string::npos)
      << server_->EventLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Stop, StopTest,
    ::testing::Values(StopCase{"EndlessRecordQuery", false,
                               std::string("GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=") +
                                   kEndlessKey + " CONDITION=x"},
                      StopCase{"StatusUpdateWaitingForALock", true,
                               "PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=done XTRA2=x"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A client that reads nothing of a result of several MiB does not hold up
// another client's record request: its result is held in memory and
// sent after the record section is released. The bytes each client gets
// are the ones SQLite has, also when the result is larger than may be held
// or the shared budget is too small, so that it streams as before.

struct SlowReaderCase {
  const char* name;
  const char* limits;
  // A client first asks for the result and stops reading it; another
  // client's record request must then be answered at once.
  bool stalledReader;
};

class SlowReaderTest : public QueryLimitsTest,
                       public ::testing::WithParamInterface<SlowReaderCase> {};

TEST_P(SlowReaderTest, OthersAreServedAndEveryByteArrives) {
  const SlowReaderCase& c = GetParam();
  Start(c.limits, kMeasurements);
  const std::string expected = RecordStream(PeekRows(db_, "select * from xpmeasure_tbl"));
  ASSERT_GT(expected.size(), std::size_t{6} << 20);
  ASSERT_LT(expected.size(), std::size_t{8} << 20);

  std::unique_ptr<RawClient> stalled;
  if (c.stalledReader) {
    stalled = std::make_unique<RawClient>(port_);
    stalled->SetReceiveBuffer(4096);
    ASSERT_EQ(stalled->Handshake(kPassword), 0);
    stalled->SendLine(kMeasurementsRequest);
    // The first bytes may arrive while the result is still being read; then
    // the client stops reading, with far more than the socket buffers hold
    // still to come.
    EXPECT_EQ(stalled->ReadExact(4), expected.substr(0, 4));

    // While the result waits for its reader, the database it came from
    // holds no lock: once the read is over (well within the busy wait), the
    // laboratory application can write.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &writer), SQLITE_OK);
    sqlite3_busy_timeout(writer, 10000);
    EXPECT_EQ(sqlite3_exec(writer, "begin exclusive; commit;", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    sqlite3_close(writer);

    auto other = Connect();
    const auto start = Clock::now();
    other->SendLine(RecordRequest("XP0007"));
    // Held up behind the stalled reader it would wait for the 30 s send
    // stall limit.
    EXPECT_EQ(ReadRecordStream(*other, 15s), ExpectedRecord("XP0007"));
    std::printf("[ limits ] record request beside a stalled reader answered in %.3f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
  }

  auto reader = Connect();
  reader->SendLine(kMeasurementsRequest);
  EXPECT_EQ(reader->ReadExact(expected.size(), 60s), expected);
  // Nothing follows the stream: the next request's answer comes next.
  reader->SendLine(RecordRequest("XP0002"));
  EXPECT_EQ(ReadRecordStream(*reader), ExpectedRecord("XP0002"));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SlowReaderTest,
    ::testing::Values(SlowReaderCase{"HeldInMemory", "", true},
                      SlowReaderCase{"LargerThanMayBeHeld", "maxBufferedResult=100000", false},
                      SlowReaderCase{"SharedBudgetTooSmall", "maxBufferedTotal=300000", false}),
    [](const ::testing::TestParamInfo<SlowReaderCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace gravix::test
