// The real gravixsrv against hostile clients, over real sockets, with short
// limits given through GRAVIX_TEST_LIMITS: password guessing from one
// address is slowed, floods of connections are refused at once, and counted
// strings after the handshake must arrive in time. Clients of the limits
// per address connect from other 127.x.y.z source addresses.
#include <gtest/gtest.h>

#include <algorithm>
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

// The sum of N over the warning entries "<what>: N"; -1 when an entry that
// mentions `what` has another shape.
int SumReported(const std::vector<std::string>& events, const std::string& what) {
  const std::string prefix = "WARNING Gravix: " + what + ": ";
  int sum = 0;
  for (const std::string& e : events) {
    if (e.find(what) == std::string::npos) continue;
    if (e.rfind(prefix, 0) != 0) return -1;
    sum += std::stoi(e.substr(prefix.size()));
  }
  return sum;
}

int RefusalsReported(const std::vector<std::string>& events) {
  return SumReported(events, "Connections refused");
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
      // The right password waits as long as a wrong one, then forgives the
      // address.
      {"127.0.0.2", kPassword, 0, milliseconds(6000)},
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

// A guesser that closes early learns nothing: while its address is being
// delayed, the right password is answered no sooner than a wrong one, and an
// attempt it does not wait for counts as rejected, so the delays of later
// attempts grow as if it had waited.
TEST(LimitsTest, ClosingBeforeTheAnswerDefeatsNoDelay) {
  LimitedService service("guessFreeRejections=1,guessFirstDelayMs=1000,guessMaxDelayMs=60000");
  const int port = service.port();
  struct Step {
    const char* password;
    bool closeEarly;     // half-closes after sending and waits for the server's close
    std::int32_t reply;  // for a client that waits
    milliseconds atLeast;
  };
  const Step steps[] = {
      {"guess-1", false, -102, milliseconds(0)},  // the free one
      // Delayed (1 s, then 2 s): a close or half-close ends the attempt
      // without any answer, right password or wrong.
      {kPassword, true, 0, milliseconds(0)},
      {"guess-2", true, 0, milliseconds(0)},
      // Both counted: the third delay is 4 s, for the right password too.
      {kPassword, false, 0, milliseconds(4000)},
      // Answered: the address is forgiven.
      {"guess-3", false, -102, milliseconds(0)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.password) + (s.closeEarly ? ", closing early" : ""));
    if (s.closeEarly) {
      RawClient client(port, "127.0.0.7");
      client.SendCountedString(s.password);
      client.SendCountedString("limits-test");
      client.ShutdownWrite();
      // Closed without a byte; the close also shows that the server has
      // taken the attempt into account before the next one.
      EXPECT_TRUE(client.WaitClosed(seconds(30)));
      continue;
    }
    const Answer answer = TimedHandshake(port, "127.0.0.7", s.password);
    EXPECT_EQ(answer.reply, s.reply);
    if (s.atLeast.count() > 0) {
      EXPECT_GE(answer.took, s.atLeast);
    } else {
      // Well below the 4 s the step before waited, generous for a loaded
      // machine.
      EXPECT_LT(answer.took, milliseconds(3000));
    }
  }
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
  // cap on unauthenticated connections, which five now fill.
  hold("127.0.0.1");
  hold("127.0.0.1");
  hold("127.0.0.4");
  // A newcomer whose address holds as many as the most is refused; one from
  // an address that holds fewer takes the place of the oldest connection of
  // an address that holds the most.
  expectRefused("127.0.0.1");
  RawClient* newcomer = hold("127.0.0.5");
  EXPECT_TRUE(first->WaitClosed(seconds(30)));
  EXPECT_EQ(newcomer->Handshake(kPassword), 0);

  // Seven connections in all once the closed one has ended (the server
  // counts it until its thread is done).
  bool through = false;
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (!through && Clock::now() < deadline) {
    auto client = std::make_unique<RawClient>(port, "127.0.0.6");
    try {
      through = client->Handshake(kPassword, "limits-test", seconds(10)) == 0;
      held.push_back(std::move(client));
    } catch (const std::runtime_error&) {
      ++refused;  // closed at once: the server had not seen the end yet
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ASSERT_TRUE(through);
  // The eighth is refused although only three are unauthenticated.
  expectRefused("127.0.0.7");
  // The connections held are still served.
  honest->SendLine("NOSUCHCOMMAND");
  EXPECT_EQ(honest->ReadInteger(), -103);

  // The first refusal is reported at once, the rest when the service stops.
  EXPECT_TRUE(service.server().WaitForEventLog("WARNING Gravix: Connections refused: 1"));
  EXPECT_EQ(service.server().Stop(), 0);
  EXPECT_EQ(RefusalsReported(service.Events()), refused);
  EXPECT_EQ(SumReported(service.Events(), "Unauthenticated connections closed to make room"), 1);
}

// No lockout by silence: with every place for unauthenticated connections
// taken, a newcomer closes the oldest of the address that holds the most,
// unless its own address holds as many. Each step is one new connection and
// the one it closes (or the newcomer itself, when refused).
TEST(LimitsTest, SilentConnectionsMakeRoomForNewcomers) {
  LimitedService service("maxUnauthenticated=6,maxUnauthenticatedPerAddress=4");
  const int port = service.port();
  std::vector<std::unique_ptr<RawClient>> held;
  std::vector<std::string> ips;
  auto open = [&](const std::string& ip) {
    held.push_back(std::make_unique<RawClient>(port, ip));
    ips.push_back(ip);
  };
  const std::string a = "127.0.3.1", b = "127.0.3.2", c = "127.0.3.3", d = "127.0.3.4";
  for (const std::string& ip : {a, a, a, b, b, b}) open(ip);  // #0-#5 fill the places
  struct Step {
    std::string ip;
    int closes;  // the index of the connection closed; -1: the newcomer
  };
  const Step steps[] = {
      {a, -1},  // #6: a holds as many as b
      {c, 0},   // #7: the oldest of a and b
      {b, 3},   // #8: b holds the most, more than any other: its own oldest
      {c, 4},   // #9: b again
      {d, 1},   // #10: a, b and c hold two each: the oldest of them
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("connection #" + std::to_string(held.size()) + " from " + s.ip);
    open(s.ip);
    const std::size_t closed = s.closes < 0 ? held.size() - 1 : static_cast<std::size_t>(s.closes);
    ASSERT_TRUE(held[closed]->WaitClosed(seconds(30)));
    // The close came with the admission, so any other would have come too.
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i != closed && held[i]) {
        EXPECT_FALSE(held[i]->WaitClosed(milliseconds(20))) << "#" << i;
      }
    }
    held[closed].reset();
  }
  // The newcomer from d is served.
  EXPECT_EQ(held.back()->Handshake(kPassword), 0);
  EXPECT_EQ(service.server().Stop(), 0);
  EXPECT_EQ(SumReported(service.Events(), "Unauthenticated connections closed to make room"), 4);
  EXPECT_EQ(RefusalsReported(service.Events()), 1);
}

// A server whose open-file limit cannot cover its connection cap lowers the
// cap to what the limit allows and says so once: connections beyond it are
// refused at once, while those admitted keep getting their answers, each of
// which opens the database and its journal.
TEST(LimitsTest, TooFewDescriptorsLowerTheCapAndNewcomersAreRefused) {
  TempDir dir;
  const int port = FindFreePort();
  MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
  ServerOptions options = DefaultOptions(dir.path(), port);
  options.openFileLimit = 79;  // (79 - 64) / 3: five connections
  ServerProcess server(options);
  const std::string lowered =
      "WARNING Gravix: Gravix: the open file limit of 79 descriptors allows 5 connections: the "
      "connection cap is lowered from 1024 to 5";
  ASSERT_TRUE(server.WaitForEventLog(lowered)) << server.EventLogText();

  std::vector<std::unique_ptr<RawClient>> honest;
  for (int i = 0; i < 5; ++i) {
    honest.push_back(std::make_unique<RawClient>(port, "127.0.4." + std::to_string(i + 1)));
    ASSERT_EQ(honest.back()->Handshake(kPassword), 0) << "client " << i;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RawClient refused(port, "127.0.4.9");
    EXPECT_TRUE(refused.WaitClosed(seconds(30)));
    for (auto& client : honest) {
      client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=checked XTRA2=");
    }
    for (auto& client : honest) EXPECT_EQ(client->ReadInteger(seconds(60)), 0);
  }
  // One that leaves makes room for another, once the server has seen it go.
  honest.front().reset();
  bool through = false;
  const Clock::time_point deadline = Clock::now() + seconds(30);
  while (!through && Clock::now() < deadline) {
    RawClient newcomer(port, "127.0.4.10");
    try {
      through = newcomer.Handshake(kPassword, "limits-test", seconds(10)) == 0;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  EXPECT_TRUE(through);
  EXPECT_EQ(server.Stop(), 0);
  const std::vector<std::string> events = EventEntries(server.EventLogText());
  EXPECT_EQ(std::count(events.begin(), events.end(), lowered), 1);
  // Every request found its descriptors: no database failed to open.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) {
                            return e.find("SQLite") != std::string::npos ||
                                   e.find("file descriptors") != std::string::npos;
                          }),
            0)
      << server.EventLogText();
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
