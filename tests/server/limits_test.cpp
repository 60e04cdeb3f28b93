// The real gravixsrv against hostile clients, over real sockets, with short
// limits given through GRAVIX_TEST_LIMITS: password guessing from one
// address is slowed, floods of connections are refused at once, and counted
// strings after the handshake must arrive in time. Clients of the limits
// per address connect from other 127.x.y.z source addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/items.h"
#include "tests/support/labdb.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kPassword[] = "ravenbox";

// A service on a demo lab database with `limits` in GRAVIX_TEST_LIMITS.
class LimitedService {
 public:
  explicit LimitedService(const std::string& limits) : port_(FindFreePort()) {
    MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_)});
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    options.env["GRAVIX_TEST_LIMITS"] = limits;
    server_ = std::make_unique<ServerProcess>(options);
  }
  ServerProcess& server() { return *server_; }
  int port() const { return port_; }
  std::vector<std::string> Events() const { return EventEntries(server_->EventLogText()); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ServerProcess> server_;
};

struct Answer {
  std::int32_t reply;
  Clock::duration took;
};

// One handshake from `sourceIp` with `password`, timed from the connect to
// the reply.
Answer TimedHandshake(int port, const std::string& sourceIp, const std::string& password) {
  const Clock::time_point start = Clock::now();
  RawClient client(port, sourceIp);
  const std::int32_t reply = client.Handshake(password, "limits-test", seconds(60));
  return {reply, Clock::now() - start};
}

// The sum of N over the entries "WARNING Gravix: Connections refused: N";
// -1 when an entry has another shape.
int RefusalsReported(const std::vector<std::string>& events) {
  const std::string prefix = "WARNING Gravix: Connections refused: ";
  int sum = 0;
  for (const std::string& e : events) {
    if (e.find("Connections refused") == std::string::npos) continue;
    if (e.rfind(prefix, 0) != 0) return -1;
    sum += std::stoi(e.substr(prefix.size()));
  }
  return sum;
}

TEST(LimitsTest, GuessingFromOneAddressIsSlowedUntilItSucceeds) {
  // The first delay is also the bound for an answer "at once", so it is
  // long enough that a loaded machine's slow handshake is not taken for it.
  LimitedService service("guessFreeRejections=2,guessFirstDelayMs=3000,guessMaxDelayMs=6000");
  const int port = service.port();
  const milliseconds first(3000);
  struct Step {
    const char* ip;
    const char* password;
    std::int32_t reply;
    milliseconds atLeast;  // zero: answered at once (well within `first`)
  };
  const Step steps[] = {
      {"127.0.0.2", "guess-1", -102, milliseconds(0)},
      {"127.0.0.2", "guess-2", -102, milliseconds(0)},
      {"127.0.0.2", "guess-3", -102, first},
      // Other addresses are not slowed; the local tools never are.
      {"127.0.0.3", "guess-4", -102, milliseconds(0)},
      {"127.0.0.1", "guess-5", -102, milliseconds(0)},
      {"127.0.0.1", "guess-6", -102, milliseconds(0)},
      {"127.0.0.1", "guess-7", -102, milliseconds(0)},
      {"127.0.0.2", "guess-8", -102, milliseconds(6000)},
      // The right password is answered at once and forgives the address.
      {"127.0.0.2", kPassword, 0, milliseconds(0)},
      {"127.0.0.2", "guess-9", -102, milliseconds(0)},
  };
  int wrong = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.ip) + " " + s.password);
    const Answer answer = TimedHandshake(port, s.ip, s.password);
    EXPECT_EQ(answer.reply, s.reply);
    if (s.atLeast.count() > 0) {
      EXPECT_GE(answer.took, s.atLeast);
    } else {
      EXPECT_LT(answer.took, first);
    }
    if (s.reply == -102) ++wrong;
  }
  // The entry's text is "-102" as before; the address goes to the journal
  // alone, the file line has no place for it.
  // A guesser that closes its sending side to hurry a delayed answer gets
  // none at all. 127.0.0.3 has one free rejection left.
  EXPECT_EQ(TimedHandshake(port, "127.0.0.3", "guess-10").reply, -102);
  RawClient hasty(port, "127.0.0.3");
  const Clock::time_point start = Clock::now();
  hasty.SendCountedString("guess-11");
  hasty.SendCountedString("limits-test");
  hasty.ShutdownWrite();
  EXPECT_TRUE(hasty.WaitClosed(seconds(20)));
  EXPECT_LT(Clock::now() - start, first);
  wrong += 2;
  EXPECT_TRUE(
      WaitUntil([&] { return CountOf(service.Events(), "WARNING Gravix: -102") == wrong; }));
  EXPECT_EQ(service.server().EventLogText().find("127.0.0."), std::string::npos);
}

TEST(LimitsTest, AStopEndsADelayedAnswerAtOnce) {
  LimitedService service("guessFreeRejections=0,guessFirstDelayMs=30000,guessMaxDelayMs=30000");
  RawClient guesser(service.port(), "127.0.0.2");
  guesser.SendCountedString("guess");
  guesser.SendCountedString("limits-test");
  // The guess is now waiting for its answer (given time to get there: a
  // stop before the server has read it would leave no -102 to count).
  EXPECT_THROW(guesser.ReadExact(1, milliseconds(2000)), std::runtime_error);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(service.server().Stop(seconds(20)), 0);
  // Far below the 30 s delay, generous for a loaded machine.
  EXPECT_LT(Clock::now() - start, seconds(15));
  EXPECT_TRUE(guesser.WaitClosed(seconds(5)));
  EXPECT_EQ(CountOf(service.Events(), "WARNING Gravix: -102"), 1);
}

TEST(LimitsTest, ConnectionsBeyondTheCapsAreClosedAtOnceAndReported) {
  LimitedService service("maxUnauthenticated=5,maxUnauthenticatedPerAddress=2,maxConnections=7");
  const int port = service.port();
  int refused = 0;
  // A connection beyond a cap is closed without a byte; the test waits for
  // that close, which without the cap would never come.
  auto expectRefused = [&](const char* ip) {
    SCOPED_TRACE(std::string("refused from ") + ip);
    RawClient client(port, ip);
    EXPECT_TRUE(client.WaitClosed(seconds(30)));
    ++refused;
  };
  std::vector<std::unique_ptr<RawClient>> held;
  auto hold = [&](const char* ip) {
    held.push_back(std::make_unique<RawClient>(port, ip));
    return held.back().get();
  };

  RawClient* first = hold("127.0.0.2");
  hold("127.0.0.2");
  expectRefused("127.0.0.2");  // a third one not through the handshake
  // Another address is served meanwhile.
  RawClient* honest = hold("127.0.0.3");
  EXPECT_EQ(honest->Handshake(kPassword), 0);
  // The local tools have no cap of their own but count toward the overall
  // cap on unauthenticated connections.
  for (int i = 0; i < 3; ++i) hold("127.0.0.1");
  expectRefused("127.0.0.1");
  expectRefused("127.0.0.4");

  // An unauthenticated connection that goes makes room: once the server has
  // seen it end, another client gets through its handshake.
  first->Close();
  bool through = false;
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (!through && Clock::now() < deadline) {
    auto client = std::make_unique<RawClient>(port, "127.0.0.4");
    try {
      through = client->Handshake(kPassword, "limits-test", seconds(10)) == 0;
      held.push_back(std::move(client));
    } catch (const std::runtime_error&) {
      ++refused;  // closed at once: the server had not seen the end yet
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ASSERT_TRUE(through);
  RawClient* seventh = hold("127.0.0.5");
  EXPECT_EQ(seventh->Handshake(kPassword), 0);
  // Seven connections in all: the eighth is refused although only four
  // are unauthenticated.
  expectRefused("127.0.0.6");
  // The connections held are still served.
  honest->SendLine("NOSUCHCOMMAND");
  EXPECT_EQ(honest->ReadInteger(), -103);

  // The first refusal is reported at once, the rest when the service stops.
  EXPECT_TRUE(service.server().WaitForEventLog("WARNING Gravix: Connections refused: 1"));
  EXPECT_EQ(service.server().Stop(), 0);
  EXPECT_EQ(RefusalsReported(service.Events()), refused);
}

TEST(LimitsTest, AFloodOfUnauthenticatedConnectionsCostsNoThreads) {
  LimitedService service("maxUnauthenticated=40,maxUnauthenticatedPerAddress=4");
  const pid_t pid = service.server().pid();
  RawClient known(service.port());
  ASSERT_EQ(known.Handshake(kPassword), 0);
  const std::optional<int> idle = SettledThreadCount(pid);
  ASSERT_TRUE(idle.has_value());

  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 200; ++i) {
    const std::string ip = "127.0.1." + std::to_string(2 + i % 8);
    open.push_back(std::make_unique<RawClient>(service.port(), ip));
  }
  // 8 addresses with 4 each: the rest are closed as soon as the listener
  // gets to them.
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (open.size() > 32 && Clock::now() < deadline) {
    std::erase_if(open, [](const auto& client) { return client->WaitClosed(milliseconds(10)); });
  }
  EXPECT_EQ(open.size(), 32u);
  const std::optional<int> busy = ThreadCount(pid);
  ASSERT_TRUE(busy.has_value());
  EXPECT_LE(*busy, *idle + 32);

  // Clients are served meanwhile: one that was through its handshake, and a
  // new one from another address.
  known.SendLine("NOSUCHCOMMAND");
  EXPECT_EQ(known.ReadInteger(seconds(5)), -103);
  const Answer answer = TimedHandshake(service.port(), "127.0.2.1", kPassword);
  EXPECT_EQ(answer.reply, 0);
  // Well below the 30 s handshake limit a blocked listener would wait for.
  EXPECT_LT(answer.took, seconds(15));
}

// A counted string announced after the handshake and not delivered in time
// closes the connection without an answer.
TEST(LimitsTest, CountedStringsAfterTheHandshakeHaveATimeLimit) {
  LimitedService service("countedStringTimeLimitMs=1500");
  struct Case {
    const char* what;
    std::string line;
    std::string partial;  // what follows the line, then nothing
  };
  std::string lengthItem;
  AppendIntegerItem(lengthItem, 40);
  const Case cases[] = {
      {"password, short", "PASS ID=XP0001", lengthItem + "ten bytes!"},
      {"password, length item cut", "PASS ID=XP0001", lengthItem.substr(0, 2)},
      {"passphrase, short",
       "GET DBAPI=EXPERIMENT_MEASUREMENTS TBL=xpmeasure_tbl COUNTFLD=xpmid KEY= PW=YES",
       lengthItem + "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(service.port());
    ASSERT_EQ(client.Handshake(kPassword), 0);
    const Clock::time_point start = Clock::now();
    client.SendLine(c.line);
    client.Send(c.partial);
    EXPECT_TRUE(client.WaitClosed(seconds(20)));
    EXPECT_GE(Clock::now() - start, milliseconds(1400));
  }
  EXPECT_TRUE(service.server().WaitForEventLog("Read timed out."));

  // A string that arrives in pieces within the limit is answered, and the
  // connection's reads have no limit afterwards.
  RawClient client(service.port());
  ASSERT_EQ(client.Handshake(kPassword), 0);
  const std::string password = "Experiment XP0002 password, keep it safe";
  std::string item;
  AppendIntegerItem(item, static_cast<std::int32_t>(password.size()));
  client.SendLine("PASS ID=XP0002");
  client.Send(item + password.substr(0, 20));
  std::this_thread::sleep_for(milliseconds(500));
  client.Send(password.substr(20));
  EXPECT_EQ(client.ReadInteger(), 0);
  std::this_thread::sleep_for(milliseconds(2000));
  client.SendLine("NOSUCHCOMMAND");
  EXPECT_EQ(client.ReadInteger(), -103);
}

TEST(LimitsTest, FaultyLimitsStopTheStartWithOneLine) {
  struct Case {
    std::string limits;
    std::string stderrText;
  };
  const Case cases[] = {
      {"maxConnections=lots",
       "gravixsrv: GRAVIX_TEST_LIMITS: limit 'maxConnections': 'lots' is not a decimal number "
       "from 0 to 2147483647\n"},
      {"guessWindow=100", "gravixsrv: GRAVIX_TEST_LIMITS: unknown limit 'guessWindow'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    TempDir dir;
    const int port = FindFreePort();
    MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    ServerOptions options = DefaultOptions(dir.path(), port);
    options.env["GRAVIX_TEST_LIMITS"] = c.limits;
    ServerProcess server(options);
    EXPECT_EQ(server.WaitForExit(), 1);
    EXPECT_EQ(server.StderrText(), c.stderrText);
    EXPECT_EQ(server.EventLogText(), "");
  }
}

}  // namespace
}  // namespace gravix::test
