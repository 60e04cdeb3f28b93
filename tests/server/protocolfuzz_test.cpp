// Mutated byte streams against the running gravixsrv, before and after the
// handshake, on many connections at once. Whatever arrives, the server must
// go on running, end every connection once the client is done with it, give
// back every connection thread, and still answer a well-formed request
// exactly right. A second run does the same with short limits against
// hostile clients, from several source addresses, mixed with wrong-password
// bursts, connection floods and counted strings announced and never sent.
//
// The streams are generated from fixed seeds, so a failing connection can be
// replayed: its seed is in the failure message.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/passphrases.h"
#include "server/connectionitems.h"
#include "tests/support/dbpeek.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

constexpr char kServerPassword[] = "fuzz-Pass'word 1";
constexpr std::uint32_t kBaseSeed = 0x6772617Au;
constexpr int kWorkers = 16;
constexpr int kConnectionsPerWorker = 25;

std::string Integer(std::int32_t value) {
  std::string out;
  AppendIntegerItem(out, value);
  return out;
}

std::string Counted(std::string_view text) {
  std::string out;
  AppendCountedString(out, text);
  return out;
}

std::string Handshake(std::string_view password, std::string_view ident) {
  return Counted(password) + Counted(ident);
}

// Well-formed requests of every kind, the material the mutations work on.
std::vector<std::string> RequestPool(const std::string& id, const std::string& experimentPassword) {
  using namespace std::string_literals;
  return {
      "GET DBAPI=EXPERIMENT_RECORD ID=" + id + " TBL= COUNTFLD= KEY=\r\n",
      "GET DBAPI=SUMMARY_FIELD ID=" + id + " A= B= C=\n",
      "GET DBAPI=EXPERIMENTS_DONE_RECORDS A= B= C= D=\n",
      "GET DBAPI=MEASUREMENT_RECORDS ID=" + id + " XTRA1=1 XTRA2=P X=\n",
      "get dbapi=opencall0 tbl=xpmeasure_tbl countfld=xpmeasureid a= b=\n",
      "GET DBAPI=OPENCALL2 TBL=xp_tbl COUNTFLD=xpid KEY=experimentid CONDITION=" + id +
          " KEY1=status CONDITION1=done\n",
      "GET PW=YES DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid X=\n" +
          Counted(std::string(kDefaultMeasurePassphrase)),
      "GET PW=yes DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid X=\n" + Integer(-1),
      "GET PW=YES DBAPI=SUMMARY_FIELD ID=" + id + " A= B=\n" + Counted("wrong passphrase"),
      "GET DBAPI=OPENCALL1 TBL=nosuch_tbl COUNTFLD=x KEY=a CONDITION='\n",
      "PUT DBAPI=UPDATE_STATUS ID=" + id + " XTRA1=fuzzed XTRA2=\n",
      "PUT DBAPI=UPDATE_STATUS ID=(NULL) XTRA1=it's XTRA2=\n",
      "PASS ID=" + id + "\n" + Counted(experimentPassword),
      "PASS ID=" + id + "\n" + Counted(std::string(31, 'x')),
      "PASS ID=" + id + "\n" + Integer(0),
      "PASS\n",
      // NUL bytes inside lines, before and after a counted string.
      "PUT DBAPI=UPDATE_STATUS ID=" + id + " XTRA1=done\0evil XTRA2=\n"s,
      "GET PW=YES DBAPI=EXPERIMENT_RECORD ID=" + id + "\0 A= B=\n"s +
          Counted(std::string(kDefaultMeasurePassphrase)),
      "PASS ID=" + id + "\0\n"s + Counted(experimentPassword),
      "GETX DBAPI=OPENCALL0\n",
      "\r\n",
      "\n",
  };
}

// One random change of `bytes`, of the kinds that break framing: flipped
// bits, bytes put in, taken out, repeated, line ends moved, lengths forged,
// NUL bytes put in.
void Mutate(std::string& bytes, std::mt19937& rng) {
  auto pick = [&](size_t n) {
    return n == 0 ? size_t{0} : std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  auto byte = [&] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)); };
  switch (pick(10)) {
    case 0:
      if (!bytes.empty()) bytes[pick(bytes.size())] ^= static_cast<char>(1u << pick(8));
      break;
    case 1:
      if (!bytes.empty()) bytes[pick(bytes.size())] = byte();
      break;
    case 2: {
      std::string junk(pick(64) + 1, '\0');
      for (char& c : junk) c = byte();
      bytes.insert(pick(bytes.size() + 1), junk);
      break;
    }
    case 3:
      if (!bytes.empty()) {
        size_t at = pick(bytes.size());
        bytes.erase(at, pick(bytes.size() - at) + 1);
      }
      break;
    case 4:
      if (!bytes.empty()) {
        size_t at = pick(bytes.size());
        std::string part = bytes.substr(at, pick(bytes.size() - at) + 1);
        bytes.insert(pick(bytes.size() + 1), part);
      }
      break;
    case 5:
      bytes.insert(pick(bytes.size() + 1), 1, "\n\r "[pick(3)]);
      break;
    case 6: {
      static const std::int32_t kLengths[] = {-1,    0,       1,       31,        32,
                                              65536, 1048576, 1048577, INT32_MAX, INT32_MIN};
      bytes.insert(pick(bytes.size() + 1), Integer(kLengths[pick(std::size(kLengths))]));
      break;
    }
    case 7:
      bytes.resize(pick(bytes.size() + 1));
      break;
    case 8:
      // A line around the length limit, with or without its line feed.
      bytes.insert(pick(bytes.size() + 1),
                   std::string(16380 + pick(10), 'A') + (pick(2) ? "\n" : ""));
      break;
    case 9:
      bytes.insert(pick(bytes.size() + 1), 1, '\0');
      break;
  }
}

// Reads and discards until the server closes; false when it has not closed
// within `limit`.
bool DrainUntilClosed(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EINTR && errno != EAGAIN;  // a reset also ends it
  }
}

class ProtocolFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FindFreePort();
    std::vector<std::string> labArgs = {"--port", std::to_string(port_), "--password",
                                        kServerPassword};
    labArgs.insert(labArgs.end(), ExtraLabArgs().begin(), ExtraLabArgs().end());
    MakeLabDatabase(dir_.path(), labArgs);
    db_ = dir_.path() + "/Vennor.sqb";
    id_ = PeekValue(db_, "select experimentid from xp_tbl order by xpid limit 1").value();
    experimentPassword_ = ExperimentPassword(db_, id_);
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    for (const auto& [name, value] : ExtraEnvironment()) options.env[name] = value;
    server_ = std::make_unique<ServerProcess>(options);
  }

  // What a fixture changes for its run: lab database options, variables.
  virtual const std::vector<std::string>& ExtraLabArgs() const {
    static const std::vector<std::string> none;
    return none;
  }
  virtual std::map<std::string, std::string> ExtraEnvironment() const { return {}; }

  // A fresh connection does the handshake and one request of each family;
  // every answer must be exactly what the database says.
  void ExpectServedRight(const std::string& sourceIp = "127.0.0.1") {
    RawClient client(port_, sourceIp);
    ASSERT_EQ(client.Handshake(kServerPassword), 0);
    client.SendLine("GET DBAPI=EXPERIMENT_RECORD ID=" + id_ + " TBL= COUNTFLD= KEY=");
    EXPECT_EQ(ReadRecordStream(client),
              RecordStream(PeekRows(db_, "select * from xp_tbl where experimentid='" + id_ + "'")));
    client.SendLine("PASS ID=" + id_);
    client.SendCountedString(experimentPassword_);
    EXPECT_EQ(client.ReadInteger(), 0);
    client.SendLine("PUT DBAPI=UPDATE_STATUS ID=" + id_ + " XTRA1=checked XTRA2=");
    EXPECT_EQ(client.ReadInteger(), 0);
    EXPECT_EQ(PeekValue(db_, "select status from xpstatus_tbl where experimentid = '" + id_ + "'"),
              "checked");
  }

  TempDir dir_;
  int port_ = 0;
  std::string db_;
  std::string id_;
  std::string experimentPassword_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ProtocolFuzzTest, MutatedStreamsLeaveTheServerWhole) {
  ExpectServedRight();
  const std::optional<int> idleThreads = SettledThreadCount(server_->pid());
  ASSERT_TRUE(idleThreads.has_value());

  const std::vector<std::string> pool = RequestPool(id_, experimentPassword_);
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::atomic<int> accepted{0};

  auto runConnection = [&](std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const size_t mode = pick(3);
    std::string stream;
    if (mode == 0) {
      // Garbage in place of the handshake.
      stream = Handshake(kServerPassword, "fuzz");
      for (size_t i = 0, n = pick(6) + 1; i < n; ++i) Mutate(stream, rng);
    } else {
      // A handshake (damaged in mode 1), then mutated requests.
      stream = Handshake(kServerPassword, "fuzz " + std::to_string(seed));
      if (mode == 1) Mutate(stream, rng);
      for (size_t i = 0, n = pick(8) + 1; i < n; ++i) {
        std::string request = pool[pick(pool.size())];
        for (size_t m = 0, k = pick(3); m < k; ++m) Mutate(request, rng);
        stream += request;
      }
    }
    try {
      RawClient client(port_);
      if (mode == 2) {
        // Send the handshake alone first so that its reply proves the
        // server is still taking connections.
        const size_t handshakeBytes =
            Handshake(kServerPassword, "fuzz " + std::to_string(seed)).size();
        client.Send(std::string_view(stream).substr(0, handshakeBytes));
        if (client.ReadInteger() == 0) ++accepted;
        stream.erase(0, handshakeBytes);
      }
      // A peer that has closed may refuse the rest: that is an answer too.
      try {
        client.Send(stream);
      } catch (const std::runtime_error&) {
      }
      if (pick(4) == 0) {
        client.Close();  // gone at once, replies unread
        return;
      }
      client.ShutdownWrite();
      if (!DrainUntilClosed(client.fd(), 90s)) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back("seed " + std::to_string(seed) +
                           ": connection not closed by the server");
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(failuresMutex);
      failures.push_back("seed " + std::to_string(seed) + ": " + e.what());
    }
  };

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kConnectionsPerWorker; ++i) {
        runConnection(kBaseSeed + static_cast<std::uint32_t>(w * kConnectionsPerWorker + i));
      }
    });
  }
  for (std::thread& t : workers) t.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(accepted.load(), 0) << "no connection in the handshake-first mode was accepted";
  ASSERT_TRUE(server_->Running()) << server_->StderrText();
  EXPECT_EQ(WaitForThreadCount(server_->pid(), *idleThreads), idleThreads)
      << "connection threads were not given back";
  ExpectServedRight();
  ASSERT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0) << server_->StderrText();
}

// Limits short enough that a few seconds of hostile traffic meet every one:
// guessing delays (and a table too small for all the addresses), both caps
// on connections without a handshake and the overall cap, the time for a
// counted string, the buffered result sizes and the debug file's rotation.
constexpr char kShortLimits[] =
    "guessFreeRejections=2,guessWindowMs=5000,guessFirstDelayMs=20,guessMaxDelayMs=160,"
    "guessTableSize=4,maxUnauthenticated=12,maxUnauthenticatedPerAddress=3,maxConnections=32,"
    "refusedReportIntervalMs=200,countedStringTimeLimitMs=400,maxBufferedResult=2048,"
    "maxBufferedTotal=8192,debugFileRotateSize=8192";
constexpr std::size_t kShortRotateSize = 8192;
constexpr auto kShortStringLimit = 400ms;
// How long past a limit the server may take to close: a loaded machine.
constexpr auto kSlack = 10s;
constexpr int kHostileAddresses = 8;
constexpr int kConnectionsPerAddress = 12;

class ProtocolFuzzLimitsTest : public ProtocolFuzzTest {
 protected:
  const std::vector<std::string>& ExtraLabArgs() const override {
    // The debug trace on, so that its rotation runs under the storm too.
    static const std::vector<std::string> debug = {"--debug"};
    return debug;
  }
  std::map<std::string, std::string> ExtraEnvironment() const override {
    return {{"GRAVIX_TEST_LIMITS", kShortLimits}};
  }
};

TEST_F(ProtocolFuzzLimitsTest, HostileMixUnderShortLimitsLeavesTheServerServing) {
  ExpectServedRight();
  const std::optional<int> idleThreads = SettledThreadCount(server_->pid());
  ASSERT_TRUE(idleThreads.has_value());

  const std::vector<std::string> pool = RequestPool(id_, experimentPassword_);
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::atomic<int> accepted{0};
  auto fail = [&](std::uint32_t seed, const std::string& what) {
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.push_back("seed " + std::to_string(seed) + ": " + what);
  };
  // A connection the server may refuse at once, answer or time out, but
  // must end within `limit` of the client's going quiet.
  auto expectClosed = [&](std::uint32_t seed, RawClient& client, std::chrono::milliseconds limit,
                          const char* what) {
    if (!DrainUntilClosed(client.fd(), limit)) fail(seed, std::string(what) + " not closed");
  };

  auto runConnection = [&](std::uint32_t seed, const std::string& ip) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // Refusals and resets are answers here: only a connection the server
    // keeps open past its limits, or a server that stops, is a fault.
    try {
      switch (pick(6)) {
        case 0: {  // a mutated stream after an honest handshake
          std::string stream = Handshake(kServerPassword, "fuzz " + std::to_string(seed));
          for (size_t i = 0, n = pick(6) + 1; i < n; ++i) {
            std::string request = pool[pick(pool.size())];
            for (size_t m = 0, k = pick(3); m < k; ++m) Mutate(request, rng);
            stream += request;
          }
          RawClient client(port_, ip);
          try {
            client.Send(stream);
          } catch (const std::runtime_error&) {
          }
          client.ShutdownWrite();
          expectClosed(seed, client, 90s, "mutated stream");
          break;
        }
        case 1: {  // a burst of wrong passwords
          for (int i = 0; i < 3; ++i) {
            RawClient client(port_, ip);
            client.Send(Handshake("wrong " + std::to_string(seed), "guess"));
            client.ShutdownWrite();
            expectClosed(seed, client, 90s, "wrong password");
          }
          break;
        }
        case 2: {  // a flood of silent connections from one address
          std::vector<std::unique_ptr<RawClient>> flood;
          for (int i = 0; i < 6; ++i) flood.push_back(std::make_unique<RawClient>(port_, ip));
          for (auto& client : flood)
            expectClosed(seed, *client, kShortStringLimit + kSlack, "idle");
          break;
        }
        case 3: {  // a handshake string announced and not delivered
          RawClient client(port_, ip);
          client.Send(Integer(64) + "abc");
          expectClosed(seed, client, kShortStringLimit + kSlack, "stalled handshake");
          break;
        }
        default: {  // a password or passphrase announced after the handshake
          RawClient client(port_, ip);
          client.Send(Handshake(kServerPassword, "stall"));
          if (client.ReadInteger(kShortStringLimit + kSlack) != 0) break;
          ++accepted;
          client.Send(pick(2) == 0 ? "PASS ID=" + id_ + "\n" + Integer(1000) + "only ten b"
                                   : "GET PW=YES DBAPI=EXPERIMENT_RECORD ID=" + id_ + " A= B=\n" +
                                         Integer(500) + "x");
          expectClosed(seed, client, kShortStringLimit + kSlack, "stalled counted string");
          break;
        }
      }
    } catch (const std::exception&) {
    }
  };

  std::vector<std::thread> workers;
  for (int w = 0; w < kHostileAddresses; ++w) {
    workers.emplace_back([&, w] {
      const std::string ip = "127.0.3." + std::to_string(w + 2);
      for (int i = 0; i < kConnectionsPerAddress; ++i) {
        runConnection(kBaseSeed + 0x10000u + static_cast<std::uint32_t>(w * 100 + i), ip);
      }
    });
  }
  for (std::thread& t : workers) t.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(accepted.load(), 0) << "no handshake got through: the storm tested too little";
  // The storm reached the limits: floods were refused and guesses rejected.
  const std::vector<std::string> events = EventEntries(server_->EventLogText());
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("WARNING Gravix: Connections refused: ", 0) == 0;
  })) << server_->EventLogText();
  EXPECT_GT(CountOf(events, "WARNING Gravix: -102"), 0) << server_->EventLogText();
  ASSERT_TRUE(server_->Running()) << server_->StderrText();
  EXPECT_EQ(WaitForThreadCount(server_->pid(), *idleThreads), idleThreads)
      << "connection threads were not given back";
  // Served right from the exempt address and from one that guessed.
  ExpectServedRight();
  ExpectServedRight("127.0.3.2");
  for (const char* file : {"/GravixDebug.txt", "/GravixDebug.1.txt"}) {
    const std::string text = ReadFile(dir_.path() + file);
    EXPECT_LE(text.size(), kShortRotateSize) << file;
    for (const std::string& message : DebugMessages(text)) {
      ASSERT_EQ(message.rfind("MALFORMED", 0), std::string::npos) << file << ": " << message;
    }
  }
  ASSERT_TRUE(server_->Running());
  EXPECT_EQ(server_->Stop(), 0) << server_->StderrText();
}

}  // namespace
}  // namespace gravix::test
