// Faults around the running gravixsrv: a database locked by another process,
// removed or replaced under it, clients that die or stop reading in the
// middle of a large result, the server itself killed during writes or
// stopped with many clients in every state. Each must end in clean reply
// codes and a server that keeps (or, when stopped, ends) its promises.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/connectionitems.h"
#include "tests/support/dbpeek.h"
#include "tests/support/exclusivelock.h"
#include "tests/support/labdb.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kServerPassword[] = "faults-password";
// Enough measurement rows that their stream fills every socket buffer on
// the way, so that a client that stops reading stalls the server's sends.
constexpr int kLargeMeasurements = 100000;
constexpr char kLargeRequest[] =
    "GET DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid A= B= C=";

// The large lab database is made once and copied for each test that needs it.
class LargeDatabase {
 public:
  static const std::string& Path() {
    static LargeDatabase instance;
    return instance.path_;
  }

 private:
  LargeDatabase() {
    MakeLabDatabase(dir_.path(), {"--port", "51007", "--password", kServerPassword,
                                  "--measurements", std::to_string(kLargeMeasurements)});
    path_ = dir_.path() + "/Vennor.sqb";
  }
  TempDir dir_;
  std::string path_;
};

class FaultsTest : public ::testing::Test {
 protected:
  // Makes the lab database (large when asked) and starts the server on it.
  void StartServer(bool large = false) {
    port_ = FindFreePort();
    db_ = dir_.path() + "/Vennor.sqb";
    if (large) {
      fs::copy_file(LargeDatabase::Path(), db_);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
      const std::string sql = "update lan_tbl set lan1 = '" + std::to_string(port_) + "';";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      MakeLabDatabase(dir_.path(),
                      {"--port", std::to_string(port_), "--password", kServerPassword});
    }
    id_ = PeekValue(db_, "select experimentid from xpstatus_tbl order by experimentid limit 1")
              .value();
    experimentPassword_ = ExperimentPassword(db_, id_);
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    // The large result is for streams sent while the record lock is held:
    // none is read into memory to be sent after the lock is released.
    if (large) options.env["GRAVIX_TEST_LIMITS"] = "maxBufferedResult=0";
    server_ = std::make_unique<ServerProcess>(options);
    idleThreads_ = SettledThreadCount(server_->pid());
    ASSERT_TRUE(idleThreads_.has_value());
  }

  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(port_);
    EXPECT_EQ(client->Handshake(kServerPassword), 0);
    return client;
  }

  std::string ExpectedRecord() {
    return RecordStream(PeekRows(db_, "select * from xp_tbl where experimentid='" + id_ + "'"));
  }

  void ExpectRecordServed(RawClient& client, std::chrono::milliseconds limit = kDefaultReadLimit) {
    client.SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + id_ + " TBL= COUNTFLD= KEY=");
    EXPECT_EQ(ReadRecordStream(client, limit), ExpectedRecord());
  }

  void ExpectIdleAndAlive() {
    ASSERT_TRUE(server_->Running()) << server_->StderrText();
    EXPECT_EQ(WaitForThreadCount(server_->pid(), *idleThreads_), idleThreads_)
        << "connection threads were not given back";
  }

  TempDir dir_;
  int port_ = 0;
  std::string db_;
  std::string id_;
  std::string experimentPassword_;
  std::unique_ptr<ServerProcess> server_;
  std::optional<int> idleThreads_;
};

// Each request family meets the lock on its own connection, at the same
// time: they use separate locks inside the server.
TEST_F(FaultsTest, LockHeldLongerThanTheBusyTimeoutAnswersMinus201ThenRecovers) {
  StartServer();
  struct Case {
    const char* name;
    const char* event;
    std::function<void(RawClient&)> send;
  };
  const std::vector<Case> cases = {
      {"PUT", "Gravix UpdateStatusXDB SQLite exception: 5",
       [&](RawClient& c) {
         c.SendLine("PUT DBAPI=UPDATE_STATUS ID=" + id_ + " XTRA1=late XTRA2=");
       }},
      {"PASS", "Gravix LoadPassFromXDB SQLite exception: 5",
       [&](RawClient& c) {
         c.SendLine("PASS ID=" + id_);
         c.SendCountedString(experimentPassword_);
       }},
      {"GET record", "Gravix LoadFromXDB SQLite exception: 5",
       [&](RawClient& c) {
         c.SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + id_ + " TBL= COUNTFLD= KEY=");
       }},
      {"GET summary", "Gravix LoadSummaryFromXDB SQLite exception: 5",
       [&](RawClient& c) { c.SendLine("GET DBAPI=SUMMARY_FIELD ID=" + id_ + " A= B= C="); }},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < cases.size(); ++i) clients.push_back(Connect());
  {
    ExclusiveLock lock(db_);
    const auto start = Clock::now();
    for (size_t i = 0; i < cases.size(); ++i) cases[i].send(*clients[i]);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(clients[i]->ReadInteger(60s), -201);
      // The server waited out its busy timeout before giving up.
      EXPECT_GE(Clock::now() - start, 4500ms);
      EXPECT_TRUE(server_->WaitForEventLog(cases[i].event, 10s)) << server_->EventLogText();
    }
  }
  // The lock is gone: the same requests succeed on the same connections.
  clients[0]->SendLine("PUT DBAPI=UPDATE_STATUS ID=" + id_ + " XTRA1=after-lock XTRA2=");
  EXPECT_EQ(clients[0]->ReadInteger(), 0);
  EXPECT_EQ(PeekValue(db_, "select status from xpstatus_tbl where experimentid = '" + id_ + "'"),
            "after-lock");
  clients[1]->SendLine("PASS ID=" + id_);
  clients[1]->SendCountedString(experimentPassword_);
  EXPECT_EQ(clients[1]->ReadInteger(), 0);
  ExpectRecordServed(*clients[2]);
  clients.clear();
  ExpectIdleAndAlive();
}

TEST_F(FaultsTest, DatabaseRemovedOrReplacedGivesCleanCodes) {
  StartServer();
  const std::string saved = dir_.path() + "/saved.sqb";
  fs::copy_file(db_, saved);
  TempDir otherDir;
  MakeLabDatabase(otherDir.path(), {"--experiments", "3", "--password", kServerPassword});
  const std::string other = otherDir.path() + "/Vennor.sqb";

  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* event;  // nullptr: the requests succeed
  };
  const std::vector<Case> cases = {
      {"removed", [&] { fs::remove(db_); }, "Gravix UpdateStatusXDB can't find database file"},
      {"not a database",
       [&] { std::ofstream(db_, std::ios::trunc) << "this is no database, just text\n"; },
       "Gravix UpdateStatusXDB SQLite exception: 26"},
      {"cut short",
       [&] {
         fs::copy_file(saved, db_, fs::copy_options::overwrite_existing);
         fs::resize_file(db_, 1024);
       },
       "Gravix UpdateStatusXDB SQLite exception: "},
      {"another lab database",
       [&] { fs::copy_file(other, db_, fs::copy_options::overwrite_existing); }, nullptr},
      {"put back", [&] { fs::copy_file(saved, db_, fs::copy_options::overwrite_existing); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    auto client = Connect();  // settings live in memory: the handshake still works
    client->SendLine("PUT DBAPI=UPDATE_STATUS ID=" + id_ + " XTRA1=" + c.name[0] + " XTRA2=");
    const std::int32_t put = client->ReadInteger();
    client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + id_ + " TBL= COUNTFLD= KEY=");
    if (c.event != nullptr) {
      EXPECT_EQ(put, -201);
      EXPECT_EQ(client->ReadInteger(), -201);
      client->SendLine("PASS ID=" + id_);
      client->SendCountedString(experimentPassword_);
      EXPECT_EQ(client->ReadInteger(), -201);
      client->SendLine("GET DBAPI=SUMMARY_FIELD ID=" + id_ + " A= B= C=");
      EXPECT_EQ(client->ReadInteger(), -201);
      EXPECT_TRUE(server_->WaitForEventLog(c.event, 10s)) << server_->EventLogText();
    } else {
      // Whatever file is there now is the one that answers.
      const bool known = PeekValue(db_, "select count(*) from xpstatus_tbl where experimentid = '" +
                                            id_ + "'") != "0";
      EXPECT_EQ(put, known ? 0 : -201);
      EXPECT_EQ(ReadRecordStream(*client), ExpectedRecord());
    }
    ASSERT_TRUE(server_->Running()) << server_->StderrText();
  }
  ExpectIdleAndAlive();
}

TEST_F(FaultsTest, ClientKilledInTheMiddleOfALargeStream) {
  StartServer(/*large=*/true);
  auto bystander = Connect();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No other thread runs in this process now, so the child may allocate.
    ::close(ready[0]);
    RawClient victim(port_);
    if (victim.Handshake(kServerPassword) != 0) ::_exit(2);
    victim.SendLine(kLargeRequest);
    victim.ReadExact(100000);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the client never got its first bytes";
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // The record lock and the connection's thread were given back.
  ExpectRecordServed(*bystander);
  bystander.reset();
  ExpectIdleAndAlive();
}

TEST_F(FaultsTest, ClientThatStopsReadingIsCutOffAndFreesTheRecordLock) {
  StartServer(/*large=*/true);
  auto waiting = Connect();
  RawClient stalled(port_);
  stalled.SetReceiveBuffer(4096);
  ASSERT_EQ(stalled.Handshake(kServerPassword), 0);
  stalled.SendLine(kLargeRequest);
  stalled.ReadExact(8);  // the stream has begun: the record lock is taken

  // This request queues behind the stalled stream; the server's send limit
  // (30 s without progress) must end that stream so that it is served.
  const auto start = Clock::now();
  ExpectRecordServed(*waiting, 120s);
  std::printf("[ faults ] request behind a stalled stream served after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());

  // The laboratory application can write again.
  { ExclusiveLock lock(db_); }
  // The server gave the stalled connection up: its thread is gone although
  // the client still holds its end open. (What was already queued for it
  // trickles out slowly through the small window, so reading it to the end
  // proves nothing in bounded time.)
  waiting.reset();
  ExpectIdleAndAlive();
}

TEST_F(FaultsTest, KilledDuringPutsKeepsEveryAnsweredWriteAndAWholeFile) {
  StartServer();
  const std::vector<PeekRow> ids =
      PeekRows(db_, "select experimentid from xpstatus_tbl order by experimentid limit 8");
  ASSERT_FALSE(ids.empty());
  struct Writer {
    std::string id;
    std::string acked;     // last status answered 0
    std::string inFlight;  // sent, not yet answered
    int count = 0;
  };
  std::vector<Writer> writers(ids.size());
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    writers[i].id = ids[i][0].value();
    threads.emplace_back([&, i] {
      Writer& w = writers[i];
      try {
        auto client = std::make_unique<RawClient>(port_);
        if (client->Handshake(kServerPassword) != 0) return;
        for (int n = 1; !stop; ++n) {
          w.inFlight = "k" + std::to_string(n);
          client->SendLine("PUT DBAPI=UPDATE_STATUS ID=" + w.id + " XTRA1=" + w.inFlight +
                           " XTRA2=");
          if (client->ReadInteger(60s) != 0) return;
          w.acked = w.inFlight;
          ++w.count;
          ++answered;
        }
      } catch (const std::runtime_error&) {
        // The server died under this client: expected.
      }
    });
  }
  const auto deadline = Clock::now() + 60s;
  while (answered < 200 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  server_->Signal(SIGKILL);
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(server_->WaitForExit(), 128 + SIGKILL);
  EXPECT_GE(answered.load(), 200);

  EXPECT_EQ(PeekValue(db_, "pragma integrity_check;"), "ok");
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.id);
    const std::optional<std::string> stored =
        PeekValue(db_, "select status from xpstatus_tbl where experimentid = '" + w.id + "'");
    ASSERT_TRUE(stored.has_value());
    // Every answered write is there; the one in flight may or may not be.
    if (!w.acked.empty()) {
      EXPECT_TRUE(*stored == w.acked || *stored == w.inFlight) << *stored;
    }
  }
}

TEST_F(FaultsTest, StopWithHundredClientsInEveryStateExitsCleanly) {
  StartServer(/*large=*/true);
  std::vector<std::unique_ptr<RawClient>> clients;
  // One stream stalled in the middle: it holds the record lock.
  auto stalled = std::make_unique<RawClient>(port_);
  stalled->SetReceiveBuffer(4096);
  ASSERT_EQ(stalled->Handshake(kServerPassword), 0);
  stalled->SendLine(kLargeRequest);
  stalled->ReadExact(8);
  clients.push_back(std::move(stalled));
  // Twenty queued for the record lock.
  for (int i = 0; i < 20; ++i) {
    auto c = Connect();
    c->SendLine(kLargeRequest);
    clients.push_back(std::move(c));
  }
  // Ten in the middle of their handshake, ten in the middle of a PASS.
  for (int i = 0; i < 10; ++i) {
    auto c = std::make_unique<RawClient>(port_);
    c->SendInteger(64);
    c->Send("half a password");
    clients.push_back(std::move(c));
  }
  for (int i = 0; i < 10; ++i) {
    auto c = Connect();
    c->SendLine("PASS ID=" + id_);
    c->SendInteger(40);
    clients.push_back(std::move(c));
  }
  // The rest idle between commands.
  while (clients.size() < 100) clients.push_back(Connect());

  // Every connection has its thread before the stop comes.
  const auto deadline = Clock::now() + 60s;
  while (ThreadCount(server_->pid()).value_or(0) < *idleThreads_ + 100 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(ThreadCount(server_->pid()).value_or(0), *idleThreads_ + 100);

  // The stalled stream keeps its open database; any request that starts
  // on the database after this reports the missing file.
  fs::remove(db_);

  const auto start = Clock::now();
  const std::optional<int> status = server_->Stop(30s);
  std::printf("[ faults ] stop with 100 clients took %.2f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_EQ(status, 0) << server_->EventLogText() << server_->StderrText();
  // The queued requests saw the stop before they started: at most one or two
  // took the lock in the instant before the stop reached their own socket.
  const std::string events = server_->EventLogText();
  size_t started = 0;
  for (size_t at = 0;
       (at = events.find("Gravix LoadFromXDB can't find database file", at)) != std::string::npos;
       ++at) {
    ++started;
  }
  EXPECT_LE(started, 4u) << "of 20 requests queued for the record lock";
}

}  // namespace
}  // namespace gravix::test
