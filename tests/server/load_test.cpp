// Load on the running gravixsrv: 200 clients at once mixing GET, PUT and
// PASS for a fixed time, in several rounds. Every answer must be exactly
// right; after each round the server must be back to its idle thread count,
// and its resident memory must not grow from one round to the next (the
// allocator may keep what the first round took). Prints p50/p99 latency and
// requests per second per round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "server/connectionitems.h"
#include "tests/support/dbpeek.h"
#include "tests/support/labdb.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer allocators hold freed memory back on purpose (quarantine, shadow
// memory), so resident size says nothing about leaks there; LeakSanitizer
// checks those builds at the server's exit instead.
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

constexpr int kClients = 200;
constexpr int kRounds = 3;
constexpr auto kRoundTime = 4s;
constexpr char kServerPassword[] = "load-password";

// What the database says each experiment's requests must answer.
struct Experiment {
  std::string id;
  std::string recordStream;  // GET EXPERIMENT_RECORD
  std::string summary;       // GET SUMMARY_FIELD
  std::string password;      // PASS, plain
};

constexpr const char* kKinds[] = {"GET record", "PUT", "PASS right", "PASS wrong", "GET summary"};
constexpr int kKindCount = 5;

struct RoundResult {
  std::vector<double> latenciesUs;
  std::vector<double> byKind[kKindCount];
  std::vector<std::string> failures;
  std::map<std::string, std::string> lastStatus;  // id -> last status answered 0
  double seconds = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[at];
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FindFreePort();
    MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_), "--password", kServerPassword,
                                  "--experiments", std::to_string(kClients)});
    db_ = dir_.path() + "/Vennor.sqb";
    Blowfish cipher;
    cipher.GenerateKey(JoinExperimentPassphrase());
    // Only experiments that have a status row and a password can be served
    // every request kind.
    for (const PeekRow& row :
         PeekRows(db_,
                  "select x.experimentid, x.summary, p.password from xp_tbl x "
                  "join xpstatus_tbl s on s.experimentid = x.experimentid "
                  "join xppw_tbl p on p.experimentid = x.experimentid order by x.xpid")) {
      Experiment e;
      e.id = row[0].value();
      e.summary = row[1].value_or("");
      e.password = cipher.DecryptString(row[2].value());
      e.recordStream =
          RecordStream(PeekRows(db_, "select * from xp_tbl where experimentid='" + e.id + "'"));
      experiments_.push_back(std::move(e));
    }
    ASSERT_GE(experiments_.size(), static_cast<size_t>(kClients));
    server_ = std::make_unique<ServerProcess>(dir_.path(), port_);
  }

  // One client's share of a round: its own experiment, requests in turn.
  void RunClient(RawClient& c, int client, int round, Clock::time_point end, RoundResult& result,
                 std::mutex& resultMutex) {
    const Experiment& e = experiments_[client];
    std::vector<double> latencies;
    std::vector<double> byKind[kKindCount];
    std::string failure;
    std::string lastStatus;
    try {
      for (int n = 0; Clock::now() < end && failure.empty(); ++n) {
        const auto start = Clock::now();
        switch (n % kKindCount) {
          case 0: {
            c.SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + e.id + " TBL= COUNTFLD= KEY=");
            if (ReadRecordStream(c) != e.recordStream) failure = "wrong EXPERIMENT_RECORD stream";
            break;
          }
          case 1: {
            const std::string status = "r" + std::to_string(round) + "n" + std::to_string(n);
            c.SendLine("PUT DBAPI=UPDATE_STATUS ID=" + e.id + " XTRA1=" + status + " XTRA2=");
            if (std::int32_t code = c.ReadInteger(); code != 0) {
              failure = "PUT answered " + std::to_string(code);
            } else {
              lastStatus = status;
            }
            break;
          }
          case 2: {
            c.SendLine("PASS ID=" + e.id);
            c.SendCountedString(e.password);
            if (std::int32_t code = c.ReadInteger(); code != 0) {
              failure = "PASS with the right password answered " + std::to_string(code);
            }
            break;
          }
          case 3: {
            c.SendLine("PASS ID=" + e.id);
            c.SendCountedString(e.password + "-not-it");
            if (std::int32_t code = c.ReadInteger(); code != -102) {
              failure = "PASS with a wrong password answered " + std::to_string(code);
            }
            break;
          }
          case 4: {
            c.SendLine("GET DBAPI=SUMMARY_FIELD ID=" + e.id + " A= B= C=");
            if (std::int32_t code = c.ReadInteger(); code != 0) {
              failure = "SUMMARY_FIELD answered " + std::to_string(code);
            } else if (c.ReadCountedString() != e.summary) {
              failure = "wrong summary";
            }
            break;
          }
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        latencies.push_back(us);
        byKind[n % kKindCount].push_back(us);
      }
    } catch (const std::exception& ex) {
      failure = ex.what();
    }
    std::lock_guard<std::mutex> lock(resultMutex);
    result.latenciesUs.insert(result.latenciesUs.end(), latencies.begin(), latencies.end());
    for (int k = 0; k < kKindCount; ++k) {
      result.byKind[k].insert(result.byKind[k].end(), byKind[k].begin(), byKind[k].end());
    }
    if (!failure.empty())
      result.failures.push_back("client " + std::to_string(client) + ": " + failure);
    if (!lastStatus.empty()) result.lastStatus[e.id] = lastStatus;
  }

  RoundResult RunRound(int round) {
    RoundResult result;
    std::mutex resultMutex;
    // The clients connect one after another: the listen queue holds 15
    // connections, and a burst of 200 at the same instant overflows it into
    // SYN cookies and resets. Then all of them work at once.
    std::vector<std::unique_ptr<RawClient>> connections;
    for (int i = 0; i < kClients; ++i) {
      auto c = std::make_unique<RawClient>(port_);
      if (std::int32_t code = c->Handshake(kServerPassword); code != 0) {
        result.failures.push_back("client " + std::to_string(i) + ": handshake answered " +
                                  std::to_string(code));
        return result;
      }
      connections.push_back(std::move(c));
    }
    const auto start = Clock::now();
    const auto end = start + kRoundTime;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(
          [&, i] { RunClient(*connections[i], i, round, end, result, resultMutex); });
    }
    for (std::thread& t : clients) t.join();
    connections.clear();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  }

  TempDir dir_;
  int port_ = 0;
  std::string db_;
  std::vector<Experiment> experiments_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(LoadTest, MixedRequestsFromManyClientsStayRightAndGiveBackResources) {
  const std::optional<int> idleThreads = SettledThreadCount(server_->pid());
  ASSERT_TRUE(idleThreads.has_value());

  std::vector<std::int64_t> resident;
  std::vector<double> all;
  for (int round = 1; round <= kRounds; ++round) {
    RoundResult r = RunRound(round);
    for (const std::string& f : r.failures) ADD_FAILURE() << "round " << round << ", " << f;
    ASSERT_TRUE(r.failures.empty()) << "server events:\n"
                                    << server_->EventLogText() << "server errors:\n"
                                    << server_->StderrText();
    ASSERT_FALSE(r.latenciesUs.empty());
    std::printf(
        "[ load ] round %d: %zu requests from %d clients in %.1f s: %.0f req/s, "
        "p50 %.0f us, p99 %.0f us\n",
        round, r.latenciesUs.size(), kClients, r.seconds, r.latenciesUs.size() / r.seconds,
        Percentile(r.latenciesUs, 0.50), Percentile(r.latenciesUs, 0.99));
    for (int k = 0; k < kKindCount; ++k) {
      std::printf("[ load ]   %-11s %6zu requests, p50 %.0f us, p99 %.0f us\n", kKinds[k],
                  r.byKind[k].size(), Percentile(r.byKind[k], 0.50), Percentile(r.byKind[k], 0.99));
    }
    all.insert(all.end(), r.latenciesUs.begin(), r.latenciesUs.end());

    // Every status a client saw acknowledged is the one in the file.
    for (const auto& [id, status] : r.lastStatus) {
      EXPECT_EQ(PeekValue(db_, "select status from xpstatus_tbl where experimentid = '" + id + "'"),
                status)
          << id;
    }

    ASSERT_TRUE(server_->Running()) << server_->StderrText();
    ASSERT_EQ(WaitForThreadCount(server_->pid(), *idleThreads), idleThreads)
        << "round " << round << " left connection threads behind";
    resident.push_back(ResidentBytes(server_->pid()).value_or(0));
    std::printf("[ load ] round %d: server resident %.1f MiB after the round\n", round,
                resident.back() / 1048576.0);
  }
  std::printf("[ load ] all rounds: p50 %.0f us, p99 %.0f us\n", Percentile(all, 0.50),
              Percentile(all, 0.99));

  if (kResidentSizeMeaningful) {
    for (size_t i = 1; i < resident.size(); ++i) {
      const std::int64_t allowance = std::max<std::int64_t>(4 << 20, resident[i - 1] / 20);
      EXPECT_LE(resident[i], resident[i - 1] + allowance)
          << "resident memory grew from round " << i << " to round " << i + 1;
    }
  }
  EXPECT_EQ(server_->Stop(), 0) << server_->StderrText();
}

}  // namespace
}  // namespace gravix::test
