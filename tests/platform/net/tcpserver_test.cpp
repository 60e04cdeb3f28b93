#include "platform/net/tcpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "tests/support/commandrunner.h"
#include "tests/support/heldport.h"
#include "tests/support/ipv6loopback.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"

namespace gravix {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// Activates `server` on a free port. A port found free may be taken by
// someone else before the bind; a few are tried.
void ActivateOnAFreePort(TcpServer& server) {
  for (int attempt = 0;; ++attempt) {
    server.DefaultPort = test::FindFreePort();
    try {
      server.Activate();
      return;
    } catch (const BindFailed&) {
      if (attempt == 10) throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Pure pieces: splitting, lookup, matching, the line reader.

TEST(SplitParamsTest, SplitsAtBlanksOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {" ", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"DBAPI=X   ID=7  TBL=", {"DBAPI=X", "ID=7", "TBL="}},
      {"  lead trail  ", {"lead", "trail"}},
      {"a\tb c", {"a\tb", "c"}},
      {"\t", {"\t"}},
      {"x\r", {"x\r"}},
      {"=", {"="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text: [") + c.text + "]");
    EXPECT_EQ(SplitParams(c.text), c.expected);
  }
}

TEST(ParamValueTest, FindsFirstNamedParameterIgnoringCase) {
  struct Case {
    std::vector<std::string> params;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {{"id=7"}, "ID", "7"},
      {{"ID=7"}, "id", "7"},
      {{"ID="}, "ID", ""},
      {{"ID=7=8"}, "ID", "7=8"},
      {{"ID=1", "ID=2"}, "ID", "1"},
      {{"ID", "ID=3"}, "ID", "3"},
      {{"ID"}, "ID", ""},
      {{"XID=5"}, "ID", ""},
      {{"IDX=5"}, "ID", ""},
      {{"=5"}, "ID", ""},
      {{"=5"}, "", "5"},
      {{"TBL=xp_tbl", "KEY=a", "KEY1=b"}, "KEY1", "b"},
      {{"KEY1=b", "KEY=a"}, "KEY", "a"},
      {{"ID=\tx"}, "ID", "\tx"},
      {{}, "ID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name: ") + c.name);
    EXPECT_EQ(ParamValue(c.params, c.name), c.expected);
  }
}

TEST(MatchCommandTest, WholeLineOrCommandAndOneBlank) {
  struct Case {
    const char* line;
    bool matches;
    const char* params;
  };
  const Case cases[] = {
      {"GET", true, ""},     {"get", true, ""},      {"GeT DBAPI=X", true, "DBAPI=X"},
      {"GET ", true, ""},    {"GET  a", true, " a"}, {"GETX", false, ""},
      {"GETX a", false, ""}, {"GET\ta", false, ""},  {"GE", false, ""},
      {" GET", false, ""},   {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line: [") + c.line + "]");
    std::string_view params = "untouched";
    EXPECT_EQ(MatchCommand(c.line, "GET", &params), c.matches);
    if (c.matches) {
      EXPECT_EQ(params, c.params);
    }
  }
}

// Hands out a fixed text in pieces of at most `chunk` bytes, then ends.
class StringSource : public ByteSource {
 public:
  StringSource(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, chunk_, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// The reader must behave the same whatever pieces the bytes arrive in.
class LineReaderTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LineReaderTest, SplitsLinesAndStripsOnlyTheFinalCarriageReturn) {
  StringSource source("a\nb\r\n\r\n\nc\rd\r\r\n x \n", GetParam());
  BufferedReader reader(source);
  for (const char* expected : {"a", "b", "", "", "c\rd\r", " x "}) {
    EXPECT_EQ(reader.ReadLn(), expected);
  }
  EXPECT_THROW(reader.ReadLn(), ConnectionClosed);
}

TEST_P(LineReaderTest, LengthLimitCountsTheCarriageReturn) {
  const std::string full(kMaxLineLength, 'x');
  struct Case {
    std::string input;
    bool accepted;
  };
  const Case cases[] = {
      {full + "\n", true},    {full.substr(1) + "\r\n", true},
      {full + "\r\n", false}, {full + "y\n", false},
      {full + "y", false},  // more than the limit without any line feed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input length " + std::to_string(c.input.size()));
    StringSource source(c.input + "next\n", GetParam());
    BufferedReader reader(source);
    if (c.accepted) {
      EXPECT_EQ(reader.ReadLn().size(), c.input.find_first_of("\r\n"));
      EXPECT_EQ(reader.ReadLn(), "next");
    } else {
      try {
        reader.ReadLn();
        ADD_FAILURE() << "an over-long line was accepted";
      } catch (const LineTooLong& e) {
        EXPECT_STREQ(e.what(), "Max line length exceeded.");
      }
    }
  }
}

TEST_P(LineReaderTest, ExactReadsShareTheLineBuffer) {
  StringSource source(std::string("CMD\n") + std::string("\x00\x00\x00\x02", 4) + "hiREST\n",
                      GetParam());
  BufferedReader reader(source);
  EXPECT_EQ(reader.ReadLn(), "CMD");
  std::string bytes;
  reader.ReadExact(6, bytes);
  EXPECT_EQ(bytes, std::string("\x00\x00\x00\x02hi", 6));
  EXPECT_EQ(reader.ReadLn(), "REST");
  std::string more = "kept";
  EXPECT_THROW(reader.ReadExact(1, more), ConnectionClosed);
  EXPECT_EQ(more, "kept");
}

TEST_P(LineReaderTest, PartialLineAtEndIsDropped) {
  StringSource source("whole\npart", GetParam());
  BufferedReader reader(source);
  EXPECT_EQ(reader.ReadLn(), "whole");
  EXPECT_THROW(reader.ReadLn(), ConnectionClosed);
}

INSTANTIATE_TEST_SUITE_P(Chunks, LineReaderTest, ::testing::Values(1, 3, 4096, 1 << 20));

// ---------------------------------------------------------------------------
// The server over real sockets on 127.0.0.1.

std::string CountedString(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out.append(text);
}

// Collects what the server's events report, in order, from any thread.
class EventRecorder {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Waits until an entry equals `entry`; false after a generous limit.
  bool WaitFor(const std::string& entry, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Describes an exception for the recorder: exact class and message.
std::string Describe(const std::exception& e) {
  std::string kind = "other";
  if (typeid(e) == typeid(ConnectionClosed)) {
    kind = "graceful";
  } else if (typeid(e) == typeid(LineTooLong)) {
    kind = "maxline";
  } else if (dynamic_cast<const SocketTimeout*>(&e) != nullptr) {
    kind = "timeout";
  } else if (dynamic_cast<const SocketError*>(&e) != nullptr) {
    kind = "socket";
  }
  return kind + ":" + e.what();
}

// A server on a free port whose events write to a recorder. "ECHO" answers
// its parameters as a counted string joined by "|"; "FAIL" throws.
class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.OnConnect = [this](TcpConnection& c) {
      events_.Add("connect");
      if (onConnect_) onConnect_(c);
    };
    server_.OnDisconnect = [this](TcpConnection&) { events_.Add("disconnect"); };
    server_.OnException = [this](TcpConnection&, const std::exception& e) {
      events_.Add("exception " + Describe(e));
    };
    server_.OnNoCommandHandler = [this](TcpConnection& c, const std::string& line) {
      events_.Add("nocommand " + line);
      c.Write(CountedString("?" + line));
    };
    server_.AddCommandHandler("ECHO", [this](TcpCommand& command) {
      std::string joined;
      for (const std::string& p : command.Params) joined += (joined.empty() ? "" : "|") + p;
      events_.Add("echo " + command.RawLine);
      command.Connection.Write(CountedString(joined));
    });
    server_.AddCommandHandler("FAIL",
                              [](TcpCommand&) { throw std::runtime_error("handler broke"); });
    Start();
  }

  void Start() { ActivateOnAFreePort(server_); }

  int port() const { return server_.DefaultPort; }

  EventRecorder events_;
  std::function<void(TcpConnection&)> onConnect_;
  TcpServer server_;  // last: its destructor waits for threads that use the rest
};

TEST_F(TcpServerTest, DispatchesLinesToTheFirstMatchingHandler) {
  RawClient client(port());
  const struct {
    const char* line;
    const char* end;
    const char* reply;
  } cases[] = {
      {"ECHO a b", "\n", "a|b"},
      {"echo   x\ty  z ", "\r\n", "x\ty|z"},
      {"Echo", "\n", ""},
      {"ECHOX 1", "\n", "?ECHOX 1"},
      {"ECHO\t1", "\n", "?ECHO\t1"},
      {"HELLO", "\n", "?HELLO"},
      {"ECHO cr\rinside", "\n", "cr\rinside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    client.SendLine(c.line, c.end);
    EXPECT_EQ(client.ReadCountedString(), c.reply);
  }
}

// A flood of connects must not make honest ones wait for a place in the
// listen queue: the listener asks for the system's largest backlog, which a
// listening socket shows as its send queue (ss's Send-Q).
TEST_F(TcpServerTest, TheListenBacklogIsTheSystemsLargest) {
  const test::CommandResult ss =
      test::RunCommand({"ss", "-ltnH", "sport = :" + std::to_string(port())});
  ASSERT_EQ(ss.exitCode, 0) << ss.Describe();
  std::istringstream fields(ss.out);
  std::string state;
  long receiveQueue = -1;
  long backlog = -1;
  fields >> state >> receiveQueue >> backlog;
  ASSERT_EQ(state, "LISTEN") << ss.out;
  long somaxconn = SOMAXCONN;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  EXPECT_EQ(backlog, std::min<long>(SOMAXCONN, somaxconn)) << ss.out;
  EXPECT_GT(backlog, 15);
}

TEST_F(TcpServerTest, EmptyLinesGetNoReply) {
  RawClient client(port());
  // If an empty line were dispatched, its reply would arrive before ECHO's.
  client.Send("\n\r\n\n");
  client.SendLine("ECHO after");
  EXPECT_EQ(client.ReadCountedString(), "after");
  for (const std::string& e : events_.Entries()) EXPECT_NE(e, "nocommand ");
}

TEST_F(TcpServerTest, CommandHandlersAreTriedInOrder) {
  server_.Deactivate();
  TcpServer server;
  std::vector<std::string> ran;
  std::mutex ranMutex;
  auto handler = [&](const char* name) {
    return [&, name](TcpCommand& command) {
      {
        std::lock_guard<std::mutex> lock(ranMutex);
        ran.push_back(name);
      }
      command.Connection.Write(CountedString(name));
    };
  };
  server.AddCommandHandler("PASS", handler("first"));
  server.AddCommandHandler("pass", handler("second"));
  server.AddCommandHandler("PASSWORD", handler("third"));
  server.DefaultPort = test::FindFreePort();
  server.Activate();
  RawClient client(server.DefaultPort);
  client.SendLine("PASS x");
  EXPECT_EQ(client.ReadCountedString(), "first");
  client.SendLine("password x");
  EXPECT_EQ(client.ReadCountedString(), "third");
}

TEST_F(TcpServerTest, OrderlyCloseReportsTheGracefulClassThenDisconnects) {
  {
    RawClient client(port());
    client.SendLine("ECHO 1");
    EXPECT_EQ(client.ReadCountedString(), "1");
  }
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  const std::vector<std::string> expected{
      "connect", "echo ECHO 1", "exception graceful:Connection closed gracefully.", "disconnect"};
  EXPECT_EQ(events_.Entries(), expected);
}

TEST_F(TcpServerTest, FailingConnectEventEndsTheConnectionSilently) {
  onConnect_ = [](TcpConnection&) { throw std::runtime_error("handshake failed"); };
  RawClient client(port());
  EXPECT_TRUE(client.WaitClosed());
  server_.Deactivate();  // waits for the connection thread and its events
  EXPECT_EQ(events_.Entries(), std::vector<std::string>{"connect"});
}

TEST_F(TcpServerTest, ConnectEventMayCloseTheConnectionDeliberately) {
  onConnect_ = [](TcpConnection& c) {
    c.Write(CountedString("refused"));
    c.Disconnect();
    EXPECT_FALSE(c.Connected());
  };
  RawClient client(port());
  EXPECT_EQ(client.ReadCountedString(), "refused");
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  EXPECT_EQ(events_.Entries(), (std::vector<std::string>{"connect", "disconnect"}));
}

struct FatalCase {
  const char* name;
  std::string send;
  std::string exception;
};

class FatalErrorTest : public TcpServerTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalErrorTest, ErrorsOtherThanSocketErrorsEndTheConnection) {
  RawClient client(port());
  client.Send(GetParam().send);
  EXPECT_TRUE(client.WaitClosed());
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  const std::vector<std::string> expected{"connect", GetParam().exception, "disconnect"};
  EXPECT_EQ(events_.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalErrorTest,
    ::testing::Values(FatalCase{"LineWithCarriageReturnOverLimit",
                                std::string(kMaxLineLength, 'x') + "\r\n",
                                "exception maxline:Max line length exceeded."},
                      FatalCase{"NoLineFeedWithinLimit", std::string(kMaxLineLength + 1, 'x'),
                                "exception maxline:Max line length exceeded."},
                      FatalCase{"HandlerThrows", "FAIL now\n", "exception other:handler broke"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST_F(TcpServerTest, LineOfExactlyTheLimitIsServed) {
  RawClient client(port());
  const std::string params(kMaxLineLength - 5, 'p');
  client.SendLine("ECHO " + params);
  EXPECT_EQ(client.ReadCountedString(), params);
}

TEST_F(TcpServerTest, ReportsThePeerAddress) {
  std::mutex m;
  std::string ip;
  int peerPort = -1;
  onConnect_ = [&](TcpConnection& c) {
    std::lock_guard<std::mutex> lock(m);
    ip = c.PeerIp();
    peerPort = c.PeerPort();
  };
  RawClient client(port());
  client.SendLine("ECHO sync");
  ASSERT_EQ(client.ReadCountedString(), "sync");
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(peerPort, ntohs(local.sin_port));
}

TEST_F(TcpServerTest, EachConnectionHasItsOwnThread) {
  // Both connections must be inside the connect event at once, which only
  // works when neither waits for the other.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  onConnect_ = [&](TcpConnection& c) {
    std::unique_lock<std::mutex> lock(m);
    ++inside;
    cv.notify_all();
    const bool both = cv.wait_for(lock, 30s, [&] { return inside >= 2; });
    c.Write(CountedString(both ? "together" : "alone"));
  };
  RawClient a(port());
  RawClient b(port());
  EXPECT_EQ(a.ReadCountedString(), "together");
  EXPECT_EQ(b.ReadCountedString(), "together");
  server_.Deactivate();  // the threads use this body's locals until they end
}

TEST_F(TcpServerTest, ThreadsKeptForLaterConnectionsEndWithTheServer) {
  // Connections one after another are served by the threads of earlier ones
  // (the process does not gain a thread per connection), each still gets
  // all its events, and no thread outlives the server's stop.
  const std::optional<int> atStart = test::ThreadCount(::getpid());
  ASSERT_TRUE(atStart.has_value());
  std::mutex m;
  std::set<std::thread::id> threadIds;
  onConnect_ = [&](TcpConnection&) {
    std::lock_guard<std::mutex> lock(m);
    threadIds.insert(std::this_thread::get_id());
  };
  constexpr int kConnections = 30;
  for (int i = 0; i < kConnections; ++i) {
    RawClient client(port());
    client.SendLine("ECHO n" + std::to_string(i));
    ASSERT_EQ(client.ReadCountedString(), "n" + std::to_string(i));
  }
  const auto disconnects = [&] {
    const std::vector<std::string> entries = events_.Entries();
    return std::count(entries.begin(), entries.end(), "disconnect");
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (disconnects() < kConnections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(disconnects(), kConnections);
  const std::vector<std::string> entries = events_.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "connect"), kConnections);
  {
    std::lock_guard<std::mutex> lock(m);
    // A thread may end between two connections on a slow machine, but
    // most connections reuse one.
    EXPECT_LE(threadIds.size(), std::size_t{kConnections / 2});
  }
  EXPECT_LE(test::ThreadCount(::getpid()).value_or(0),
            *atStart + static_cast<int>(TcpServer::kMaxIdleThreads));
  // By default one listener thread for IPv4 and one for IPv6, where the
  // host has it.
  const int listeners = server_.SkippedListeners().empty() ? 2 : 1;
  server_.Deactivate();
  // The listeners are gone too.
  EXPECT_EQ(test::WaitForThreadCount(::getpid(), *atStart - listeners, 30s), *atStart - listeners);
}

TEST_F(TcpServerTest, DeactivationWakesBlockedReadsAndRunsTheEvents) {
  RawClient client(port());
  client.SendLine("ECHO ready");
  ASSERT_EQ(client.ReadCountedString(), "ready");
  server_.Deactivate();  // the connection thread is blocked in ReadLn
  EXPECT_FALSE(server_.Active());
  EXPECT_TRUE(client.WaitClosed());
  const std::vector<std::string> expected{"connect", "echo ECHO ready",
                                          "exception socket:Connection closed by the server.",
                                          "disconnect"};
  EXPECT_EQ(events_.Entries(), expected);
  EXPECT_THROW(RawClient{port()}, std::runtime_error);  // the listener is closed
}

TEST_F(TcpServerTest, DeactivationGivesUpOnThreadsThatDoNotEnd) {
  // The abandoned thread outlives this body (the fixture's server joins it),
  // so what it waits on must outlive the body too.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    bool entered = false;
  };
  auto gate = std::make_shared<Gate>();
  onConnect_ = [gate](TcpConnection&) {
    std::unique_lock<std::mutex> lock(gate->m);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->release; });
  };
  RawClient client(port());
  {
    std::unique_lock<std::mutex> lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->entered; }));
  }
  EXPECT_THROW(server_.Deactivate(), ThreadStopTimeout);
  EXPECT_FALSE(server_.Active());
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->release = true;
  }
  gate->cv.notify_all();
  // The destructor waits for the released thread.
}

TEST_F(TcpServerTest, ServerCanBeActivatedAgainAfterDeactivation) {
  server_.Deactivate();
  server_.Activate();  // same port: SO_REUSEADDR lets it through TIME_WAIT
  RawClient client(port());
  client.SendLine("ECHO again");
  EXPECT_EQ(client.ReadCountedString(), "again");
}

TEST(TcpServerBindTest, UnusablePortsRaiseCouldNotBind) {
  // A port with a live listener.
  TcpServer first;
  first.DefaultPort = test::FindFreePort();
  first.Activate();
  const int ports[] = {first.DefaultPort, 0, -1, 65536, 100000};
  for (int port : ports) {
    SCOPED_TRACE("port " + std::to_string(port));
    TcpServer second;
    second.DefaultPort = port;
    EXPECT_THROW(second.Activate(), BindFailed);
    EXPECT_FALSE(second.Active());
  }
  EXPECT_TRUE(first.Active());
}

// ---------------------------------------------------------------------------
// Listen addresses.

// A server that answers each connection with the peer address it saw and a
// line feed, then closes it.
class ListenTest : public ::testing::Test {
 protected:
  ListenTest() {
    server_.OnConnect = [](TcpConnection& c) {
      c.Write(c.PeerIp() + "\n");
      c.Disconnect();
    };
  }

  // Activates on a free port; true once it listens.
  void Activate(std::vector<std::string> addresses) {
    server_.ListenAddresses = std::move(addresses);
    ActivateOnAFreePort(server_);
  }

  // What the server answers a connection to `ip`: the peer address it saw,
  // or "refused".
  std::string SeenFrom(const std::string& ip) {
    const UniqueFd fd = test::ConnectNumeric(ip, server_.DefaultPort);
    if (fd.get() < 0) return "refused";
    std::string text;
    char c = 0;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

  TcpServer server_;
};

TEST_F(ListenTest, ByDefaultAnIpv6OnlyListenerStandsBesideTheIpv4OneOnTheSamePort) {
  GRAVIX_SKIP_WITHOUT_IPV6();
  Activate({});
  EXPECT_TRUE(server_.SkippedListeners().empty());
  EXPECT_EQ(SeenFrom("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(SeenFrom("::1"), "::1");
  // An IPv4 client over an IPv4-mapped address reaches the IPv4 listener:
  // the IPv6 one takes IPv6 clients alone.
  EXPECT_EQ(SeenFrom("::ffff:127.0.0.1"), "127.0.0.1");
}

TEST_F(ListenTest, ListensOnTheGivenAddressesOnly) {
  const bool ipv6 = test::HasIpv6Loopback();
  Activate(ipv6 ? std::vector<std::string>{"127.0.0.2", "::1"}
                : std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(SeenFrom("127.0.0.2"), "127.0.0.1");
  EXPECT_EQ(SeenFrom("127.0.0.1"), "refused");
  if (!ipv6) GTEST_SKIP() << "no IPv6 on this machine's loopback (bind to [::1])";
  EXPECT_EQ(SeenFrom("::1"), "::1");
}

TEST(TcpServerBindTest, BindFailureNamesTheAddressThePortAndTheReason) {
  test::HeldPort anyIpv4(0, htonl(INADDR_ANY));
  ASSERT_TRUE(anyIpv4.ok());
  const int held = anyIpv4.port();
  const std::string port = std::to_string(held);
  const int free = test::FindFreePort();
  const struct {
    const char* what;
    std::vector<std::string> addresses;
    int port;
    std::string detail;
  } cases[] = {
      {"every address, IPv4 taken", {}, held, "0.0.0.0:" + port + ": Address already in use"},
      {"one address taken", {"127.0.0.1"}, held, "127.0.0.1:" + port + ": Address already in use"},
      {"an address the host has not",
       {"192.0.2.1"},
       held,
       "192.0.2.1:" + port + ": Cannot assign requested address"},
      {"the second of two, the first given back",
       {"127.0.0.3", "192.0.2.1"},
       free,
       "192.0.2.1:" + std::to_string(free) + ": Cannot assign requested address"},
      {"port outside 1-65535", {}, 0, "port 0: not a port number (1-65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TcpServer server;
    server.DefaultPort = c.port;
    server.ListenAddresses = c.addresses;
    try {
      server.Activate();
      ADD_FAILURE() << "activated";
    } catch (const BindFailed& e) {
      EXPECT_EQ(e.Detail(), c.detail);
      EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(server.Active());
  }
  // The first listener of the failed pair was closed again.
  EXPECT_EQ(test::ConnectNumeric("127.0.0.3", free).get(), -1);
}

// ---------------------------------------------------------------------------
// Time limits.

TEST_F(TcpServerTest, ReadTimeLimitEndsASilentClient) {
  std::atomic<bool> limitHit{false};
  onConnect_ = [&](TcpConnection& c) {
    c.SetReadTimeLimit(300ms);
    std::string bytes;
    try {
      c.ReadExact(4, bytes);
    } catch (const SocketTimeout&) {
      limitHit = true;
      throw;
    }
    c.ClearReadTimeLimit();
  };
  {
    RawClient silent(port());
    EXPECT_TRUE(silent.WaitClosed());
    server_.Deactivate();  // waits for the connection thread
    EXPECT_TRUE(limitHit);
    // A connect event that fails raises no further event.
    EXPECT_EQ(events_.Entries(), std::vector<std::string>{"connect"});
    Start();
  }
  limitHit = false;
  RawClient prompt(port());
  prompt.Send("1234");
  prompt.SendLine("ECHO in-time");
  EXPECT_EQ(prompt.ReadCountedString(), "in-time");
  EXPECT_FALSE(limitHit);
}

TEST_F(TcpServerTest, ClearedReadLimitLetsTheClientPause) {
  onConnect_ = [](TcpConnection& c) {
    c.SetReadTimeLimit(100ms);
    c.ClearReadTimeLimit();
  };
  RawClient client(port());
  std::this_thread::sleep_for(300ms);  // longer than the cleared limit
  client.SendLine("ECHO still-here");
  EXPECT_EQ(client.ReadCountedString(), "still-here");
}

class SendLimitTest : public TcpServerTest,
                      public ::testing::WithParamInterface<bool /*stall, else total*/> {};

TEST_P(SendLimitTest, WriteToAClientThatDoesNotKeepUpFails) {
  server_.Deactivate();
  server_.AddCommandHandler("FLOOD", [this](TcpCommand& command) {
    if (GetParam()) {
      command.Connection.SetSendStallLimit(300ms);
    } else {
      command.Connection.SetSendTimeLimit(300ms);
    }
    const std::string chunk(1 << 20, 'z');
    std::string outcome;
    try {
      for (int i = 0; i < 256; ++i) command.Connection.Write(chunk);
      outcome = "all sent";
    } catch (const SocketTimeout& e) {
      outcome = std::string("timeout ") + (command.Connection.Connected() ? "open" : "closed");
      // A later write on the closed connection tells why it was closed.
      try {
        command.Connection.Write("x");
      } catch (const SocketError& later) {
        events_.Add(std::string("later: ") + later.what());
        events_.Add(std::string("first: ") + e.what());
      }
    }
    events_.Add(outcome);
  });
  Start();
  RawClient client(port());
  client.SetReceiveBuffer(4096);
  client.SendLine("FLOOD");
  if (GetParam()) {
    ASSERT_TRUE(events_.WaitFor("timeout closed"));
  } else {
    // Keeps reading a little, so that only the whole-stream limit can end it.
    for (int i = 0; i < 3000 && !events_.WaitFor("timeout closed", 20ms); ++i) {
      client.ReadExact(1);
    }
    ASSERT_TRUE(events_.WaitFor("timeout closed"));
  }
  ASSERT_TRUE(events_.WaitFor("disconnect"));
  const std::string reason = GetParam() ? "Write timed out: the peer stopped reading."
                                        : "Write timed out: the data was not sent in time.";
  EXPECT_TRUE(events_.WaitFor("first: " + reason));
  EXPECT_TRUE(events_.WaitFor("later: Not connected: " + reason));
}

INSTANTIATE_TEST_SUITE_P(StallAndTotal, SendLimitTest, ::testing::Values(true, false));

// An attempt that may not wait sends what the socket takes and, once a
// client that reads nothing has filled it, takes nothing instead of
// waiting; after the client has gone it fails as a write does.
TEST_F(TcpServerTest, TryWriteSendsWhatTheSocketTakesWithoutWaiting) {
  server_.Deactivate();
  std::atomic<std::size_t> taken{0};
  server_.AddCommandHandler("FILL", [this, &taken](TcpCommand& command) {
    const std::string chunk(64 * 1024, 'f');
    std::size_t total = 0;
    for (int i = 0; i < 4096; ++i) {  // far more than any socket buffer
      const std::size_t n = command.Connection.TryWrite(chunk);
      total += n;
      if (n == 0) break;
    }
    taken = total;
    events_.Add("full");
    try {
      for (int i = 0; i < 1000; ++i) {
        command.Connection.TryWrite(chunk);
        std::this_thread::sleep_for(10ms);
      }
      events_.Add("still open");
    } catch (const SocketError&) {
      events_.Add(std::string("failed, ") + (command.Connection.Connected() ? "open" : "closed"));
    }
  });
  server_.AddCommandHandler("LATE", [this](TcpCommand& command) {
    command.Connection.SetSendTimeLimit(0ms);
    try {
      command.Connection.TryWrite("x");
      events_.Add("sent late");
    } catch (const SocketTimeout&) {
      events_.Add("late, closed");
    }
  });
  Start();
  {
    RawClient client(port());
    client.SendLine("FILL");
    ASSERT_TRUE(events_.WaitFor("full"));
    ASSERT_GT(taken.load(), 0u);
    EXPECT_EQ(client.ReadExact(taken), std::string(taken, 'f'));
  }
  EXPECT_TRUE(events_.WaitFor("failed, closed"));

  RawClient late(port());
  late.SendLine("LATE");
  EXPECT_TRUE(events_.WaitFor("late, closed"));
  EXPECT_TRUE(late.WaitClosed());
}

}  // namespace
}  // namespace gravix
