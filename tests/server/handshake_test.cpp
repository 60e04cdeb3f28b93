// The handshake of the real gravixsrv over real sockets: reply codes, the
// events and debug lines they leave, refused clients being disconnected,
// the counted-string size cap and the handshake time limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int LocalPort(const RawClient& client) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  getsockname(client.fd(), reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

// A service on a lab database made with `labArgs`, on a free port.
class RunningService {
 public:
  explicit RunningService(std::vector<std::string> labArgs) : port_(FindFreePort()) {
    labArgs.push_back("--port");
    labArgs.push_back(std::to_string(port_));
    MakeLabDatabase(dir_.path(), labArgs);
    server_ = std::make_unique<ServerProcess>(dir_.path(), port_);
  }
  ServerProcess& server() { return *server_; }
  int port() const { return port_; }
  std::vector<std::string> Events() const { return EventEntries(server_->EventLogText()); }
  std::vector<std::string> Debug() const { return DebugMessages(server_->DebugLogText()); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ServerProcess> server_;
};

struct HandshakeCase {
  const char* what;
  std::string password;  // sent as a counted string unless rawLength is set
  bool rawLength;        // send the Integer item `length` and no bytes
  std::int32_t length;
  std::string ident;
  std::int32_t expected;
};

// Sends the handshake of `c` and checks the reply and what follows it: an
// accepted client may send commands, a refused one is disconnected.
void CheckHandshake(int port, const HandshakeCase& c) {
  RawClient client(port);
  if (c.rawLength) {
    client.SendInteger(c.length);
  } else {
    client.SendCountedString(c.password);
  }
  client.SendCountedString(c.ident);
  ASSERT_EQ(client.ReadInteger(), c.expected);
  client.SendLine("NOSUCHCOMMAND");
  if (c.expected == 0) {
    EXPECT_EQ(client.ReadInteger(), -103);
  } else {
    EXPECT_TRUE(client.WaitClosed()) << "a refused client must not be served";
  }
}

TEST(HandshakeTest, PasswordDecidesTheReply) {
  RunningService service({"--password", "ravenbox"});
  const HandshakeCase cases[] = {
      {"correct", "ravenbox", false, 0, "client 1.0", 0},
      {"correct, empty identification", "ravenbox", false, 0, "", 0},
      {"letter case differs", "RavenBox", false, 0, "x", -102},
      {"trailing blank", "ravenbox ", false, 0, "x", -102},
      {"prefix only", "ravenbo", false, 0, "x", -102},
      {"empty", "", false, 0, "x", -102},
      {"negative length reads as empty", "", true, -5, "x", -102},
      {"NUL byte inside", std::string("raven\0box", 9), false, 0, "x", -102},
      // The whole counted string is compared, not the text up to a NUL.
      {"NUL byte after it", std::string("ravenbox\0", 9), false, 0, "x", -102},
      {"NUL byte and more after it", std::string("ravenbox\0junk", 13), false, 0, "x", -102},
  };
  int refused = 0;
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CheckHandshake(service.port(), c);
    refused += c.expected == -102 ? 1 : 0;
  }
  const int accepted = static_cast<int>(std::size(cases)) - refused;
  // Each entry is written after its answer, by its connection's thread: all
  // of them are waited for, not only the last client's.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> events = service.Events();
    return CountOf(events, "WARNING Gravix: -102") == refused &&
           CountOf(events, "WARNING Gravix: -103") == accepted;
  })) << service.server().EventLogText();
  // Besides the refusals only the accepted clients' unknown commands are
  // entries: closing a refused connection is no error.
  EXPECT_EQ(service.Events().size(), static_cast<std::size_t>(refused + accepted));
  EXPECT_EQ(service.server().DebugLogText(), "");
}

TEST(HandshakeTest, EmptyServerPasswordAcceptsOnlyAnEmptyOne) {
  RunningService service({"--no-lan-password"});
  const HandshakeCase cases[] = {
      {"length 0", "", false, 0, "x", 0},
      {"negative length", "", true, -1, "x", 0},
      {"most negative length", "", true, INT32_MIN, "", 0},
      {"the default password", "ravenbox", false, 0, "x", -102},
      {"one blank", " ", false, 0, "x", -102},
      {"the stored marker", "(NULL)", false, 0, "x", -102},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    CheckHandshake(service.port(), c);
  }
}

TEST(HandshakeTest, DebugLinesOfAcceptedAndRefusedClients) {
  RunningService service({"--debug", "--password", "s3cret pass"});
  int acceptedPort = 0;
  {
    RawClient client(service.port());
    acceptedPort = LocalPort(client);
    ASSERT_EQ(client.Handshake("s3cret pass"), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return service.Debug().size() >= 5; }));
  {
    RawClient client(service.port());
    ASSERT_EQ(client.Handshake("wrong"), -102);
    EXPECT_TRUE(client.WaitClosed());
  }
  const std::vector<std::string> expected = {
      "OnConnect IP: 127.0.0.1", "OnConnect Port: " + std::to_string(acceptedPort),
      "CONNECT VALIDATE CLIENT", "CONNECT OK",
      "DISCONNECT CLIENT",       "Server Error 102",
      "DISCONNECT CLIENT",
  };
  ASSERT_TRUE(WaitUntil([&] { return service.Debug().size() >= expected.size(); }));
  EXPECT_EQ(service.Debug(), expected);
  EXPECT_EQ(service.Events(), std::vector<std::string>{"WARNING Gravix: -102"});
}

TEST(HandshakeTest, ClientThatLeavesAtOnceLeavesNoTrace) {
  RunningService service({"--debug"});
  const int cases[] = {0, 1, 4, 6};  // bytes of the handshake sent before closing
  for (int sent : cases) {
    SCOPED_TRACE(sent);
    RawClient client(service.port());
    const std::string bytes("\x00\x00\x00\x08ravenbox", 12);
    client.Send(std::string_view(bytes).substr(0, static_cast<std::size_t>(sent)));
    client.Close();
  }
  // A full handshake afterwards shows the server went on and wrote only its
  // own lines.
  RawClient client(service.port());
  ASSERT_EQ(client.Handshake("ravenbox"), 0);
  ASSERT_TRUE(WaitUntil([&] { return service.Debug().size() >= 4; }));
  std::vector<std::string> debug = service.Debug();
  ASSERT_EQ(debug.size(), 4u);
  EXPECT_EQ(debug[0], "OnConnect IP: 127.0.0.1");
  EXPECT_EQ(debug[3], "CONNECT OK");
  EXPECT_EQ(service.server().EventLogText(), "");
}

TEST(HandshakeTest, OverlongCountedStringClosesWithoutReply) {
  RunningService service({"--debug"});
  struct Case {
    const char* what;
    std::int32_t passwordLength;  // announced; only the first bytes are sent
    std::int32_t identLength;     // announced after a complete password
  };
  const Case cases[] = {
      {"password just over the cap", 1048577, 0},
      {"password of the largest length", INT32_MAX, 0},
      {"identification over the cap", -1, 1048577},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(service.port());
    if (c.passwordLength >= 0) {
      client.SendInteger(c.passwordLength);
      client.Send("ravenbox");
    } else {
      client.SendCountedString("ravenbox");
      client.SendInteger(c.identLength);
      client.Send("ident");
    }
    EXPECT_TRUE(client.WaitClosed());
  }
  ASSERT_TRUE(WaitUntil([&] {
    int count = 0;
    for (const std::string& e : service.Events()) {
      count += e.rfind("ERROR Gravix: TCP Exception: ", 0) == 0 ? 1 : 0;
    }
    return count == 3;
  }));
  EXPECT_EQ(service.Events().size(), 3u);
  // The handshake never got far enough for the connect lines.
  for (const std::string& line : service.Debug()) {
    EXPECT_EQ(line.rfind("TCP Exception: ", 0), 0u) << line;
  }
}

TEST(HandshakeTest, CountedStringAtTheCapIsRead) {
  RunningService service({});
  RawClient client(service.port());
  const std::string big(1048576, 'p');
  client.SendCountedString(big);
  client.SendCountedString(big);
  EXPECT_EQ(client.ReadInteger(), -102);
  EXPECT_TRUE(client.WaitClosed());
}

TEST(HandshakeTest, HandshakeHasATimeLimitAndCommandsHaveNone) {
  RunningService service({});
  // One client authenticates and then stays idle longer than the handshake
  // limit; another stops in the middle of its handshake.
  RawClient idle(service.port());
  ASSERT_EQ(idle.Handshake("ravenbox"), 0);
  RawClient slow(service.port());
  const auto begin = std::chrono::steady_clock::now();
  slow.SendCountedString("ravenbox");
  slow.SendInteger(10);
  slow.Send("ident");
  EXPECT_TRUE(slow.WaitClosed(seconds(180)));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, seconds(29)) << "closed before the handshake limit";
  // The idle client has now waited as long; it is still served.
  idle.SendLine("NOSUCHCOMMAND");
  EXPECT_EQ(idle.ReadInteger(), -103);
}

TEST(HandshakeTest, NothingIsSentBeforeTheHandshake) {
  RunningService service({});
  RawClient client(service.port());
  client.SendInteger(8);
  client.Send("raven");
  // Half a password: the server is waiting and must not have said anything.
  EXPECT_THROW(client.ReadExact(1, milliseconds(500)), std::runtime_error);
  client.Send("box");
  client.SendCountedString("");
  EXPECT_EQ(client.ReadExact(4), std::string("\0\0\0\0", 4));
}

}  // namespace
}  // namespace gravix::test
