// Twenty clients at once against the real gravixsrv, mixing GET, PUT and
// PASS: every answer must be right, nothing may deadlock, and the service
// must log nothing (a sanitizer build would report on standard error).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/labdb.h"
#include "tests/support/labservice.h"

namespace gravix::test {
namespace {

// Client k sets only the status of Id(k + 1), so the clients use XP0001 to XP0020.
constexpr int kClients = 20;
constexpr int kRounds = 12;

std::string Id(int experiment) {
  char text[16];
  // Zero-pads to four digits; for example, 7 gives "XP0007".
  std::snprintf(text, sizeof text, "XP%04d", experiment);
  return text;
}

std::string Decrypt(const std::string& cipher) {
  // Decrypts with the same passphrase that case 2 sends, so the expected measurements match what
  // the service returns after decryption.
  const LabDbResult result = RunLabDb({"decrypt", "--passphrase", "MeasureKey2026", "--", cipher});
  if (result.exitCode != 0) throw std::runtime_error("cannot decrypt: " + result.err);
  // Drops the final character of the tool's output before it is used as the plain value.
  return result.out.substr(0, result.out.size() - 1);
}

// What the service must answer, computed before the clients start.
struct Expected {
  std::map<int, std::string> record;        // EXPERIMENT_RECORD per experiment
  std::map<int, std::string> summary;       // SUMMARY_FIELD reply per experiment
  std::map<int, std::string> measurements;  // secure MEASUREMENT_RECORDS DEV1/P
};

Expected Compute(const std::string& db) {
  Expected e;
  // Experiments 1 to 6 are exactly the values of x = k % 6 + 1 that the clients read.
  for (int x = 1; x <= 6; ++x) {
    const std::string id = Id(x);
    e.record[x] =
        ExpectedStream(QueryRows(db, "select * from xp_tbl where experimentid = '" + id + "';"), 7);
    const std::vector<SqlRow> s =
        QueryRows(db, "select summary from xp_tbl where experimentid = '" + id + "';");
    e.summary[x] = Item(0) + Counted(s[0][0].value_or(""));
    std::vector<SqlRow> m =
        QueryRows(db, "select * from xpmeasure_tbl where experimentid = '" + id +
                          "' and deviceid = 'DEV1' and primaryorsecondary = 'P';");
    // Column 5 is decrypted; value() throws if that column is NULL.
    for (SqlRow& row : m) row[5] = Decrypt(row[5].value());
    e.measurements[x] = ExpectedStream(m, 6);
  }
  return e;
}

TEST(ConcurrencyTest, TwentyClientsMixingAllCommands) {
  LabService service;
  const Expected expected = Compute(service.dbPath());

  std::mutex mutex;
  std::condition_variable allReady;
  int ready = 0;
  std::vector<std::string> failures;
  // Uses the same mutex as the start barrier, so failures can be recorded from any thread.
  auto fail = [&](int client, int round, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back("client " + std::to_string(client) + " round " + std::to_string(round) +
                       ": " + what);
  };

  auto run = [&](int k) {
    std::unique_ptr<RawClient> client;
    try {
      client = service.Connect();
    } catch (const std::exception& e) {
      // A client that fails to connect still counts toward the barrier, so the others do not wait
      // forever.
      fail(k, -1, e.what());
    }
    {
      // Everyone starts together, so that the requests overlap.
      std::unique_lock<std::mutex> lock(mutex);
      ++ready;
      allReady.notify_all();
      // Each arrival wakes all waiters, and they return only when all kClients (20) have arrived.
      allReady.wait(lock, [&] { return ready == kClients; });
    }
    if (!client) return;
    // Maps each client to one of six experiments; for example, k = 13 gives x = 2.
    const int x = k % 6 + 1;
    const std::string ownId = Id(k + 1);  // each client sets only its own status
    for (int round = 0; round < kRounds; ++round) {
      try {
        // Rotating by k + round means that in any round the clients spread over all six kinds of
        // request; for example, k = 3 in round 0 sends the PUT.
        switch ((k + round) % 6) {
          case 0:
            client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + Id(x) + " a b c");
            if (ReadStream(*client) != expected.record.at(x)) fail(k, round, "record differs");
            break;
          case 1:
            client->SendLine("GET DBAPI=SUMMARY_FIELD ID=" + Id(x) + " a b c");
            // The summary reply has no count to read first, so exactly the expected number of
            // bytes is read.
            if (client->ReadExact(expected.summary.at(x).size()) != expected.summary.at(x)) {
              fail(k, round, "summary differs");
            }
            break;
          case 2:
            client->SendLine("GET DBAPI=MEASUREMENT_RECORDS ID=" + Id(x) +
                             " XTRA1=DEV1 XTRA2=P PW=YES a");
            client->SendCountedString("MeasureKey2026");
            if (ReadStream(*client) != expected.measurements.at(x)) {
              fail(k, round, "measurements differ");
            }
            break;
          case 3: {
            const std::string status = "c" + std::to_string(k) + "r" + std::to_string(round);
            client->SendLine("PUT DBAPI=UPDATE_STATUS ID=" + ownId + " XTRA1=" + status + " X=");
            if (const std::int32_t r = client->ReadInteger(); r != 0) {
              fail(k, round, "PUT answered " + std::to_string(r));
            }
            break;
          }
          case 4:
            client->SendLine("PASS ID=" + Id(x));
            client->SendCountedString("Experiment " + Id(x) + " password, keep it safe");
            if (const std::int32_t r = client->ReadInteger(); r != 0) {
              fail(k, round, "right PASS answered " + std::to_string(r));
            }
            client->SendLine("PASS ID=" + Id(x));
            // The password with an extra "!" must be refused with -102.
            client->SendCountedString("Experiment " + Id(x) + " password, keep it safe!");
            if (const std::int32_t r = client->ReadInteger(); r != -102) {
              fail(k, round, "wrong PASS answered " + std::to_string(r));
            }
            break;
          default: {
            // The status table while others write it: always whole.
            client->SendLine("GET DBAPI=OPENCALL0 TBL=xpstatus_tbl COUNTFLD=experimentid a b");
            const std::string stream = ReadStream(*client);
            // Only the first eight bytes, two integer items, are compared. They must be Item(50)
            // then Item(2) in every round, even while other clients are running PUTs.
            if (stream.substr(0, 8) != Item(50) + Item(2)) fail(k, round, "status table torn");
            break;
          }
        }
      } catch (const std::exception& e) {
        fail(k, round, e.what());
        // After an exception, the client's place in the reply stream is unknown, so it stops
        // instead of misreading later replies.
        return;
      }
    }
  };

  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; ++k) threads.emplace_back(run, k);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});

  // Each client's last status stuck.
  for (int k = 0; k < kClients; ++k) {
    // Finds the last round that sent this client's PUT. For example, k = 0 uses rounds 3 and 9, so
    // last is 9. With 12 rounds, each k has at least one such round.
    int last = -1;
    for (int round = 0; round < kRounds; ++round) {
      if ((k + round) % 6 == 3) last = round;
    }
    const std::vector<SqlRow> rows =
        QueryRows(service.dbPath(),
                  "select status from xpstatus_tbl where experimentid = '" + Id(k + 1) + "';");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].value_or(""), "c" + std::to_string(k) + "r" + std::to_string(last));
  }
  // The service must have written no event during the run; any error logged under load fails the
  // test.
  EXPECT_EQ(service.server().EventLogText(), "");
  EXPECT_EQ(service.server().StderrText().find("Sanitizer"), std::string::npos)
      << service.server().StderrText();
}

}  // namespace
}  // namespace gravix::test
