// The real gravixsrv on the addresses of its settings file: every IPv4 and
// IPv6 address by default, the addresses a listen key names otherwise, and
// every address again when that key cannot be used.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ipv6loopback.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpki.h"

namespace gravix::test {
namespace {

// What the server answers a handshake at `ip`: "0" (accepted), another
// reply code, or "refused" when nothing listens there.
std::string HandshakeAt(const std::string& ip, int port) {
  if (ConnectNumeric(ip, port).get() < 0) return "refused";
  RawClient client = RawClient::ToAddress(ip, port);
  return std::to_string(client.Handshake("pw"));
}

TEST(ServerListenTest, TheServerListensWhereTheSettingsFileSays) {
  const bool ipv6 = HasIpv6Loopback();
  if (!ipv6) std::printf("no IPv6 on this machine's loopback: the IPv6 cases are left out\n");
  const std::string fallback = "; listening on every address instead";
  const struct {
    const char* what;
    const char* settings;  // nullptr: no settings file
    bool needsIpv6;
    // The handshake's outcome at 127.0.0.1, 127.0.0.2 and ::1.
    std::vector<std::string> outcomes;
    std::string fault;  // the settings file's fault, after "<file>:"
  } cases[] = {
      {"no settings file", nullptr, false, {"0", "0", "0"}, ""},
      {"two addresses", "[server]\nlisten = 127.0.0.1, [::1]\n", true, {"0", "refused", "0"}, ""},
      {"IPv6 loopback alone", "[server]\nlisten = ::1\n", true, {"refused", "refused", "0"}, ""},
      {"every address", "[server]\nlisten = *\n", false, {"0", "0", "0"}, ""},
      {"one IPv4 address",
       "[server]\nlisten = 127.0.0.2\n",
       false,
       {"refused", "0", "refused"},
       ""},
      {"a bad address",
       "[server]\nlisten = 127.0.0.2, lab-host\n",
       false,
       {"0", "0", "0"},
       "2: [server] listen: \"lab-host\" is not an IPv4 or IPv6 address" + fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsIpv6 && !ipv6) continue;
    TempDir dir;
    const int port = FindFreePort();
    MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--password", "pw"});
    const std::string path = dir.path() + "/gravix.conf";
    if (c.settings != nullptr) std::ofstream(path) << c.settings;
    ServerProcess server(dir.path(), port);
    ASSERT_TRUE(server.Running()) << server.StderrText();
    const char* addresses[] = {"127.0.0.1", "127.0.0.2", "::1"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(addresses[i]);
      if (i == 2 && !ipv6) continue;
      EXPECT_EQ(HandshakeAt(addresses[i], port), c.outcomes[i]);
    }
    EXPECT_EQ(server.Stop(), 0);
    std::vector<std::string> events;
    if (!c.fault.empty()) events.push_back("ERROR Gravix: " + path + ":" + c.fault);
    // A stop that meets a handshake's connection before its close was seen
    // writes an entry for it; that says nothing about the listeners.
    std::vector<std::string> entries;
    for (const std::string& entry : EventEntries(server.EventLogText())) {
      if (entry.rfind("ERROR Gravix: TCP Exception: ", 0) != 0) entries.push_back(entry);
    }
    EXPECT_EQ(entries, events);
    if (!c.fault.empty()) {
      EXPECT_NE(server.StderrText().find(path + ":" + c.fault + "\n"), std::string::npos)
          << server.StderrText();
    }
  }
}

// On a host without IPv6 (no IPv6 sockets at all) the default keeps the
// IPv4 listener and says once why the IPv6 one is missing.
TEST(ServerListenTest, AHostWithoutIpv6KeepsTheIpv4ListenerAndSaysSo) {
  TempDir dir;
  const int port = FindFreePort();
  MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--password", "pw"});
  ServerOptions options = DefaultOptions(dir.path(), port);
  options.env["LD_PRELOAD"] = GRAVIX_BIN_DIR "/libgravix_noipv6.so";
  // The sanitizers' runtime would insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  ServerProcess server(options);
  ASSERT_TRUE(server.Running()) << server.StderrText();
  EXPECT_EQ(HandshakeAt("127.0.0.1", port), "0");
  EXPECT_EQ(server.Stop(), 0);
  std::vector<std::string> entries;
  for (const std::string& entry : EventEntries(server.EventLogText())) {
    if (entry.rfind("ERROR Gravix: TCP Exception: ", 0) != 0) entries.push_back(entry);
  }
  EXPECT_EQ(entries, std::vector<std::string>{
                         "WARNING Gravix: No IPv6 on this host, listening on IPv4 only: [::]:" +
                         std::to_string(port) + ": Address family not supported by protocol"});
}

// The TLS port's own listen key: its listener takes the addresses named
// there, whatever the plain port's key says.
TEST(ServerListenTest, TheTlsPortListensWhereItsSectionSays) {
  TempDir dir;
  const TestCa ca(dir.path(), "lab-ca");
  const IssuedPair pair = ca.Issue("server", {"127.0.0.2"});
  const int port = FindFreePort();
  const int tlsPort = FindFreePort();
  MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--password", "pw"});
  std::ofstream(dir.path() + "/gravix.conf")
      << "[server]\nlisten = 127.0.0.1\n[tls]\nport = " << tlsPort
      << "\ncertificate = " << pair.certificate << "\nkey = " << pair.key
      << "\nlisten = 127.0.0.2\n";
  ServerProcess server(dir.path(), port);
  ASSERT_TRUE(server.Running()) << server.StderrText();
  // The TLS listener starts just after the plain one.
  ASSERT_TRUE(WaitUntil([&] { return ConnectNumeric("127.0.0.2", tlsPort).get() >= 0; }))
      << server.EventLogText();
  const struct {
    const char* ip;
    int port;
    bool listens;
  } cases[] = {
      {"127.0.0.1", port, true},
      {"127.0.0.2", port, false},
      {"127.0.0.1", tlsPort, false},
      {"127.0.0.2", tlsPort, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
    EXPECT_EQ(ConnectNumeric(c.ip, c.port).get() >= 0, c.listens);
  }
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.EventLogText().find("TLS port stays off"), std::string::npos)
      << server.EventLogText();
}

}  // namespace
}  // namespace gravix::test
