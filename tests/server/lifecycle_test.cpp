// Start, run and stop of the real gravixsrv: settings read when it is
// created, defaults, ports that cannot be used, stored values that break
// creation, the stop controls with clients connected, the notifications to
// systemd and its logs folder, and the command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dbpeek.h"
#include "tests/support/heldport.h"
#include "tests/support/ipv6loopback.h"
#include "tests/support/labdb.h"
#include "tests/support/notifysocket.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using std::chrono::milliseconds;

// access with F_OK asks only whether the path exists, not whether it can be read.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The lines of a text ended by "\n" each.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // A last piece without its newline is kept but marked, so a comparison against whole lines shows
  // it. For example, "a\nb" gives {"a", "UNENDED: b"}.
  if (start < text.size()) lines.push_back("UNENDED: " + text.substr(start));
  return lines;
}

// Options for a server that is expected to end by itself.
ServerOptions NotListening(const std::string& folder, int port,
                           std::vector<std::string> args = {}) {
  ServerOptions options = DefaultOptions(folder, port);
  // Every run built with these options ends by itself, so no wait for a listening port is made.
  options.waitForPort = false;
  options.args = std::move(args);
  return options;
}

TEST(LifecycleTest, PortTextDecidesWhetherAndWhereTheServiceListens) {
  struct Case {
    std::string what;
    std::string stored;  // "<P>" stands for a free port
    bool listens;
    std::vector<std::string> events;  // the event entries when it does not listen
  };
  const std::string bindFailed =
      "ERROR Gravix: Could not bind to socket. Port may already be in use!";
  // Leading blanks and the $ and 0x hexadecimal forms are valid. Trailing blanks, words, the
  // marker and empty text are not integers at all. 0, 65536 and negatives parse but fall outside 1
  // to 65535, so the range message is followed by the fixed bind event.
  const Case cases[] = {
      {"decimal", "<P>", true, {}},
      {"leading blanks", "  <P>", true, {}},
      {"dollar hexadecimal", "$<HEX>", true, {}},
      {"0x hexadecimal", "0x<HEX>", true, {}},
      {"word", "abc", false, {"ERROR gravixsrv: 'abc' is not a valid integer value"}},
      {"stored marker",
       "(NULL)",
       false,
       {"ERROR gravixsrv: '(NULL)' is not a valid integer value"}},
      {"empty", "", false, {"ERROR gravixsrv: '' is not a valid integer value"}},
      {"trailing blank", "<P> ", false, {"ERROR gravixsrv: '<P> ' is not a valid integer value"}},
      {"zero",
       "0",
       false,
       {"ERROR Gravix: Could not listen on port 0: not a port number (1-65535)", bindFailed}},
      {"above the range",
       "65536",
       false,
       {"ERROR Gravix: Could not listen on port 65536: not a port number (1-65535)", bindFailed}},
      {"negative",
       "-<P>",
       false,
       {"ERROR Gravix: Could not listen on port -<P>: not a port number (1-65535)", bindFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const int port = FindFreePort();
    char hex[16];
    // %X writes upper-case hexadecimal without a prefix; for example, port 4660 gives "1234". The
    // case text supplies the "$" or "0x" prefix.
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(port));
    // Replaces every placeholder, both in the stored text and in the expected events. So "-<P>"
    // becomes the negative of the free port in both places.
    auto fill = [&](std::string text) {
      for (std::size_t at; (at = text.find("<P>")) != std::string::npos;)
        text.replace(at, 3, std::to_string(port));
      for (std::size_t at; (at = text.find("<HEX>")) != std::string::npos;)
        text.replace(at, 5, hex);
      return text;
    };
    const std::string db = MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--debug"});
    // The test writes the case's text into lan1 of the first settings row, as the stored port.
    PeekRows(db, "update lan_tbl set lan1 = '" + fill(c.stored) + "' where lanid = 1;");
    if (c.listens) {
      ServerProcess server(dir.path(), port);
      {
        RawClient client(port);
        EXPECT_EQ(client.Handshake("ravenbox"), 0);
      }
      // Stopped only once the client's own close has been seen, so that the
      // stop does not end its connection.
      EXPECT_TRUE(WaitUntil(
          [&] { return CountOf(DebugMessages(server.DebugLogText()), "DISCONNECT CLIENT") == 1; }));
      EXPECT_EQ(server.Stop(), 0);
      EXPECT_EQ(server.EventLogText(), "");
    } else {
      // Expected to end with 1 and to log exactly the case's events, in order, with the
      // placeholders filled in.
      ServerProcess server(NotListening(dir.path(), port));
      EXPECT_EQ(server.WaitForExit(milliseconds(60000)), 1);
      std::vector<std::string> events;
      for (const std::string& event : c.events) events.push_back(fill(event));
      EXPECT_EQ(EventEntries(server.EventLogText()), events);
    }
  }
}

// Holds `port` on every IPv6 address, IPv6 clients only, as the server's
// own IPv6 listener would; an empty descriptor when that fails.
UniqueFd HoldIpv6Port(int port) {
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  // The conditions short-circuit, so a failed socket() never reaches setsockopt, bind or listen
  // with a negative descriptor.
  if (fd.get() < 0 || setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0 ||
      bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 1) != 0) {
    return {};
  }
  return fd;
}

// A port held by someone else, on IPv4 or on IPv6 alone, ends the start:
// one line naming the address, the port and the reason, on standard error
// too, before the line that the service did not start, and the fixed event
// text last.
TEST(LifecycleTest, PortInUseEndsTheServiceAndSaysWhere) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6 held" : "IPv4 held");
    // Without an IPv6 loopback, the IPv6 round prints a note and is passed over rather than
    // failing.
    if (ipv6 && !HasIpv6Loopback()) {
      std::printf("no IPv6 on this machine's loopback: the IPv6 case is left out\n");
      continue;
    }
    TempDir dir;
    const int port = FindFreePort();
    MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    // The IPv4 holder is made in both rounds and released for the IPv6 one. In that round only the
    // IPv6 socket holds the port.
    HeldPort ipv4Holder(port, htonl(INADDR_ANY));
    UniqueFd ipv6Holder;
    if (ipv6) {
      ipv4Holder.Close();
      ipv6Holder = HoldIpv6Port(port);
      ASSERT_GE(ipv6Holder.get(), 0);
    } else {
      ASSERT_TRUE(ipv4Holder.ok());
    }
    ServerProcess server(NotListening(dir.path(), port));
    EXPECT_EQ(server.WaitForExit(milliseconds(60000)), 1);
    const std::string where =
        ipv6 ? "[::]:" + std::to_string(port) : "0.0.0.0:" + std::to_string(port);
    const std::string detail = "Could not listen on " + where + ": Address already in use";
    EXPECT_EQ(EventEntries(server.EventLogText()),
              (std::vector<std::string>{
                  "ERROR Gravix: " + detail,
                  "ERROR Gravix: Could not bind to socket. Port may already be in use!"}));
    // Stderr holds exactly the detail line and then the did-not-start line, with nothing else
    // before or after them.
    EXPECT_EQ(server.StderrText(), detail + "\ngravixsrv: service \"Gravix\" did not start\n");
  }
}

TEST(LifecycleTest, StoredValuesThatBreakCreationRefuseTheStart) {
  struct Case {
    const char* what;
    std::string sql;
  };
  // Both values are written into lan2 as the stored password. Neither can be decoded, so creation
  // fails before any port is bound, and a single fixed event is logged.
  const Case cases[] = {
      {"password that is no cipher text", "update lan_tbl set lan2 = 'abc' where lanid = 1;"},
      {"password with a character outside Base64",
       "update lan_tbl set lan2 = '~~~~~~~~~~~~' where lanid = 1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const int port = FindFreePort();
    const std::string db = MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--debug"});
    PeekRows(db, c.sql);
    ServerProcess server(NotListening(dir.path(), port));
    EXPECT_EQ(server.WaitForExit(milliseconds(60000)), 1);
    EXPECT_EQ(EventEntries(server.EventLogText()),
              std::vector<std::string>{"ERROR Gravix: Error starting Gravix"});
    EXPECT_TRUE(PortIsFree(port));
  }
}

TEST(LifecycleTest, OnlyADebugFlagOfExactlyOneTurnsDebugLoggingOn) {
  struct Case {
    std::string flag;
    bool debug;
  };
  // Only the exact text "1" turns debug on. A blank before or after it, "0", a word or empty text
  // all leave it off.
  const Case cases[] = {{"1", true},   {"0", false},   {"1 ", false},
                        {" 1", false}, {"yes", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("flag \"" + c.flag + "\"");
    TempDir dir;
    const int port = FindFreePort();
    const std::string db = MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    PeekRows(db, "update lan_tbl set lan3 = '" + c.flag + "' where lanid = 1;");
    ServerProcess server(dir.path(), port);
    {
      RawClient client(port);
      // A completed handshake makes sure that debug lines would have been written. So the file's
      // presence after the stop tells whether debug logging was on.
      ASSERT_EQ(client.Handshake("ravenbox"), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(FileExists(dir.path() + "/GravixDebug.txt"), c.debug);
  }
}

TEST(LifecycleTest, UnreadableSettingsRunOnDefaultsAndRefuseEveryClient) {
  DefaultPortGuard guard;
  // Without readable settings the server falls back to port 51007. The guard checks that this port
  // is free, and the test is skipped otherwise.
  if (!guard.available()) GTEST_SKIP() << "port 51007 is taken by another program";
  struct Case {
    const char* what;
    bool makeDatabase;
    std::string sql;
    std::string event;
  };
  const Case cases[] = {
      {"no database file", false, "",
       "ERROR Gravix: Gravix LoadSrvConfigFromDB can't find database file"},
      {"settings table missing", true, "drop table lan_tbl;",
       "ERROR Gravix: Gravix LoadSrvConfigFromDB SQLite exception: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.makeDatabase) {
      // --debug is stored, but the settings are never read once the table is dropped. So debug
      // logging must stay off, as the last check confirms.
      const std::string db = MakeLabDatabase(dir.path(), {"--debug"});
      PeekRows(db, c.sql);
    }
    ServerProcess server(dir.path(), 51007);
    // The default, the empty and an arbitrary password are all answered with -101, followed by a
    // disconnect.
    const std::string passwords[] = {"ravenbox", "", "anything"};
    for (const std::string& password : passwords) {
      RawClient client(51007);
      EXPECT_EQ(client.Handshake(password), -101);
      EXPECT_TRUE(client.WaitClosed());
    }
    // Four entries are expected: the settings event first, then one -101 for each of the three
    // clients.
    ASSERT_TRUE(WaitUntil([&] { return EventEntries(server.EventLogText()).size() >= 4; }));
    EXPECT_EQ(EventEntries(server.EventLogText()),
              (std::vector<std::string>{c.event, "ERROR Gravix: -101", "ERROR Gravix: -101",
                                        "ERROR Gravix: -101"}));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(FileExists(dir.path() + "/GravixDebug.txt")) << "debug logging must stay off";
  }
}

TEST(LifecycleTest, EmptySettingsTableRunsOnDefaults) {
  DefaultPortGuard guard;
  if (!guard.available()) GTEST_SKIP() << "port 51007 is taken by another program";
  TempDir dir;
  // --empty-lan leaves no settings row. The defaults apply, so the default password is accepted
  // and the password "other", given for the database, is refused.
  MakeLabDatabase(dir.path(), {"--empty-lan", "--password", "other"});
  ServerProcess server(dir.path(), 51007);
  {
    RawClient client(51007);
    EXPECT_EQ(client.Handshake("ravenbox"), 0);
  }
  {
    RawClient client(51007);
    EXPECT_EQ(client.Handshake("other"), -102);
  }
  EXPECT_EQ(server.Stop(), 0);
  // The accepted client's close may reach the server only during the stop,
  // which then ends that connection itself.
  std::vector<std::string> entries;
  for (const std::string& entry : EventEntries(server.EventLogText())) {
    if (entry != "ERROR Gravix: TCP Exception: Connection closed by the server.")
      entries.push_back(entry);
  }
  EXPECT_EQ(entries, std::vector<std::string>{"WARNING Gravix: -102"});
  EXPECT_FALSE(FileExists(dir.path() + "/GravixDebug.txt"));
}

TEST(LifecycleTest, StopControlsEndTheServiceWithClientsConnected) {
  // SIGHUP outside systemd: the terminal of a foreground run hung up.
  const struct {
    int signal;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGPWR, "SIGPWR"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    TempDir dir;
    const int port = FindFreePort();
    MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--debug"});
    ServerOptions options = DefaultOptions(dir.path(), port);
    // An empty NOTIFY_SOCKET makes this count as a run outside systemd. That is why SIGHUP is
    // expected to stop the service here rather than reload it.
    options.env["NOTIFY_SOCKET"] = "";
    ServerProcess server(options);
    // Two clients in the command loop, one in the middle of its handshake.
    RawClient first(port);
    ASSERT_EQ(first.Handshake("ravenbox"), 0);
    RawClient second(port);
    ASSERT_EQ(second.Handshake("ravenbox"), 0);
    RawClient halfway(port);
    // Sends only a password length and stops, so this connection stays in the middle of its
    // handshake.
    halfway.SendInteger(8);
    // Waits for at least eight debug lines, the four connect lines of each of the two accepted
    // clients, before signalling.
    ASSERT_TRUE(WaitUntil([&] { return DebugMessages(server.DebugLogText()).size() >= 8; }));

    server.Signal(signal);
    // Every stop signal ends the service with status 0, even with clients connected.
    EXPECT_EQ(server.WaitForExit(milliseconds(60000)), 0);
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(halfway.WaitClosed());
    // Both connections in the command loop got their exception and
    // disconnect events; the one in its handshake got none.
    const std::vector<std::string> debug = DebugMessages(server.DebugLogText());
    EXPECT_EQ(CountOf(debug, "DISCONNECT CLIENT"), 2);
    EXPECT_EQ(CountOf(debug, "CONNECT OK"), 2);
    int exceptions = 0;
    for (const std::string& entry : EventEntries(server.EventLogText())) {
      EXPECT_EQ(entry.rfind("ERROR Gravix: TCP Exception: ", 0), 0u) << entry;
      ++exceptions;
    }
    EXPECT_EQ(exceptions, 2);
    // Of the program's own lines on standard error the first says where it
    // listens, the last that it stopped; other lines (a connection's error
    // report, for instance) may come before the first one is out.
    std::vector<std::string> lines;
    for (const std::string& line : Lines(server.StderrText())) {
      if (line.rfind("gravixsrv: ", 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "gravixsrv: listening on port " + std::to_string(port) +
                                 ", database " + dir.path() + "/Vennor.sqb");
    EXPECT_EQ(lines.back(), std::string("gravixsrv: stopped on ") + name);
  }
}

TEST(LifecycleTest, UnderSystemdTheServiceNotifiesStartReadinessReloadAndStop) {
  struct Case {
    const char* what;
    bool database;
    std::string statusSuffix;
  };
  const Case cases[] = {
      {"settings read", true, ""},
      {"no database, every client refused", false,
       " (settings unreadable: every client is refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The guard is taken only in the case without a database, where the service falls back to port
    // 51007. The other case uses a free port.
    std::optional<DefaultPortGuard> guard;
    int port = 51007;
    TempDir dir;
    if (c.database) {
      port = FindFreePort();
      MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    } else {
      // The last case: the cases before it have run when this one skips.
      guard.emplace();
      if (!guard->available()) GTEST_SKIP() << "port 51007 is taken by another program";
    }
    NotifySocket manager(dir.path() + "/notify");
    ServerOptions options = DefaultOptions(dir.path(), port);
    options.env["NOTIFY_SOCKET"] = manager.path();
    ServerProcess server(options);
    const std::string status = "listening on port " + std::to_string(port) + ", database " +
                               dir.path() + "/Vennor.sqb" + c.statusSuffix;

    // Two start steps, each extending systemd's start timeout by the wait
    // hint, then readiness once the port listens.
    EXPECT_EQ(manager.Receive(), "EXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(manager.Receive(), "EXTEND_TIMEOUT_USEC=10000000");
    // Readiness carries the same status text that the service also prints on stderr.
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=" + status);

    // SIGHUP is the reload: acknowledged, and the service goes on serving.
    server.Signal(SIGHUP);
    std::optional<std::string> reloading = manager.Receive();
    ASSERT_TRUE(reloading);
    // RELOADING=1 comes with a MONOTONIC_USEC value that differs from run to run, so only its
    // prefix is compared.
    EXPECT_EQ(reloading->rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << *reloading;
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=" + status);
    EXPECT_TRUE(server.Running());
    {
      RawClient client(port);
      // With unreadable settings the reloaded service still refuses every client with -101.
      EXPECT_EQ(client.Handshake("ravenbox"), c.database ? 0 : -101);
    }

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(manager.Receive(), "STOPPING=1\nSTATUS=stopping");
    // After STOPPING, no further notification arrives within 200 ms.
    EXPECT_EQ(manager.Receive(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_EQ(
        Lines(server.StderrText()),
        (std::vector<std::string>{"gravixsrv: " + status,
                                  "gravixsrv: reload requested (SIGHUP); nothing needs reloading",
                                  "gravixsrv: stopped on SIGTERM"}));
  }
}

TEST(LifecycleTest, UnderSystemdAFailedStartIsNeverReadyAndEndsWithOne) {
  struct Case {
    const char* what;
    std::string port;  // "<P>" stands for the port held by the test
    std::string stderrText;
  };
  const std::string notStarted = "gravixsrv: service \"Gravix\" did not start\n";
  const Case cases[] = {{"port in use", "<P>",
                         "Could not listen on 0.0.0.0:<P>: Address already in use\n" + notStarted},
                        {"port text that is no number", "abc", notStarted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const int port = FindFreePort();
    const std::string db = MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    // In the second case lan1 holds text that is not a number, so the start fails while parsing
    // the port. No listen line then appears, even though the port is held as well.
    if (c.port != "<P>")
      PeekRows(db, "update lan_tbl set lan1 = '" + c.port + "' where lanid = 1;");
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Unlike the plain bound holder in the install tests, this one also listens, so the port is
    // fully in use.
    ASSERT_EQ(listen(holder, 1), 0);
    NotifySocket manager(dir.path() + "/notify");
    ServerOptions options = NotListening(dir.path(), port);
    options.env["NOTIFY_SOCKET"] = manager.path();
    ServerProcess server(options);
    EXPECT_EQ(server.WaitForExit(milliseconds(60000)), 1);
    close(holder);
    EXPECT_EQ(manager.Receive(), "EXTEND_TIMEOUT_USEC=10000000");
    EXPECT_EQ(manager.Receive(), "EXTEND_TIMEOUT_USEC=10000000");
    // No READY is ever sent. After the two timeout extensions, only the failure status follows.
    EXPECT_EQ(manager.Receive(), "STATUS=start failed");
    EXPECT_EQ(manager.Receive(std::chrono::milliseconds(200)), std::nullopt);
    std::string expected = c.stderrText;
    for (std::size_t at; (at = expected.find("<P>")) != std::string::npos;)
      expected.replace(at, 3, std::to_string(port));
    EXPECT_EQ(server.StderrText(), expected);
  }
}

TEST(LifecycleTest, DebugLogGoesToTheLogsDirectoryOfSystemd) {
  TempDir dir;
  const int port = FindFreePort();
  MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--debug"});
  const std::string logs = dir.path() + "/logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0750), 0);
  ServerOptions options = DefaultOptions(dir.path(), port);
  // LOGS_DIRECTORY is expected to move the debug log out of the database folder and into this
  // directory.
  options.env["LOGS_DIRECTORY"] = logs;
  ServerProcess server(options);
  {
    RawClient client(port);
    ASSERT_EQ(client.Handshake("ravenbox"), 0);
  }
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_FALSE(FileExists(dir.path() + "/GravixDebug.txt"));
  std::ifstream in(logs + "/GravixDebug.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> messages = DebugMessages(text.str());
  // Exactly one CONNECT OK, the one from the single client, must be in the log under the logs
  // directory.
  EXPECT_EQ(CountOf(messages, "CONNECT OK"), 1) << text.str();
}

TEST(LifecycleTest, CommandLineWithoutTheService) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stdoutStart;
    std::string stderrStart;
  };
  // Help and version end with 0. Unknown switches and stray arguments end with 2, with the usage
  // on stderr. /install together with /uninstall is refused as a conflict.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: gravixsrv [--install | --uninstall] [--silent]\n", ""},
      {{"/HELP"}, 0, "Usage: gravixsrv", ""},
      {{"--version"}, 0, "gravixsrv 1.0.0.5\n", ""},
      {{"-h"}, 0, "Usage: gravixsrv", ""},
      {{"-V"}, 0, "gravixsrv 1.0.0.5\n", ""},
      {{"--bogus"}, 2, "", "gravixsrv: unknown switch \"--bogus\"\nUsage: gravixsrv"},
      {{"extra"}, 2, "", "gravixsrv: unexpected argument \"extra\"\nUsage: gravixsrv"},
      {{"/install", "extra"}, 2, "", "gravixsrv: unexpected argument \"extra\"\nUsage: gravixsrv"},
      {{"/install", "/uninstall"}, 2, "", "gravixsrv: INSTALL and UNINSTALL exclude each other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;  // no database: creating the module would write an event
    // Port 51007 is never used, since none of these runs starts the service.
    ServerProcess server(NotListening(dir.path(), 51007, c.args));
    EXPECT_EQ(server.WaitForExit(milliseconds(60000)), c.status);
    EXPECT_EQ(server.StdoutText().substr(0, c.stdoutStart.size()), c.stdoutStart);
    EXPECT_EQ(server.StderrText().substr(0, c.stderrStart.size()), c.stderrStart);
    // The prefix check alone would accept any text, so an empty expected start requires the stream
    // to be empty in full.
    if (c.stdoutStart.empty()) {
      EXPECT_EQ(server.StdoutText(), "");
    }
    if (c.stderrStart.empty()) {
      EXPECT_EQ(server.StderrText(), "");
    }
    // None of these runs may write an event.
    EXPECT_EQ(server.EventLogText(), "");
  }
}

}  // namespace
}  // namespace gravix::test
