/*
 * Tests LoadDaemonConfig, which reads a sectioned "key = value" file with [server], [tls] and
 * [metrics] into a DaemonConfig and appends each problem to a faults vector as "path:line:
 * reason". A faulty tls or metrics section is left unset while the other sections are still read.
 * A bad [server] listen falls back to every address, and a missing file means defaults.
 * DaemonConfigPath picks the file from GRAVIX_CONFIG, the shipped packaging file is checked, and a
 * real server run shows faults reaching the event log and standard error while the plain port
 * keeps serving.
 */
#include "common/daemonconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/scopedenv.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// What was read, in one comparable line: "tls=port,cert,key" and
// "metrics=host:port", each "-" when unset.
std::string Describe(const DaemonConfig& config) {
  std::string out = "tls=";
  out += config.tls ? std::to_string(config.tls->port) + "," + config.tls->certificate + "," +
                          config.tls->key
                    : "-";
  out += " metrics=";
  out += config.metrics ? config.metrics->host + ":" + std::to_string(config.metrics->port) : "-";
  return out;
}

constexpr char kGood[] =
    "# Gravix daemon settings\n"
    "[tls]\n"
    "port = 51008\n"
    "certificate = /etc/gravix/tls/server.crt\n"
    "key = /etc/gravix/tls/server.key\n"
    "\n"
    "[metrics]\n"
    "listen = 127.0.0.1:9427\n";
constexpr char kGoodTls[] = "tls=51008,/etc/gravix/tls/server.crt,/etc/gravix/tls/server.key";

TEST(LoadDaemonConfigTest, ReadsWhatIsUsableAndReportsTheRest) {
  const std::string tlsHead = "[tls]\ncertificate = /c.pem\nkey = /k.pem\n";
  const struct {
    const char* what;
    std::string text;
    std::string expected;
    // Each fault without the "<file>:" before it.
    std::vector<std::string> faults;
  } cases[] = {
      {"good file", kGood, std::string(kGoodTls) + " metrics=127.0.0.1:9427", {}},
      {"empty file", "", "tls=- metrics=-", {}},
      {"every line commented", "#[tls]\n#port = 51008\n;[metrics]\n", "tls=- metrics=-", {}},
      {"metrics alone", "[metrics]\nlisten=0.0.0.0:9100\n", "tls=- metrics=0.0.0.0:9100", {}},
      {"IPv6 in brackets", "[metrics]\nlisten = [::1]:9427\n", "tls=- metrics=::1:9427", {}},
      {"host name", "[metrics]\nlisten = localhost:1\n", "tls=- metrics=localhost:1", {}},
      {"highest port", tlsHead + "port = 65535\n", "tls=65535,/c.pem,/k.pem metrics=-", {}},
      {"malformed line in tls",
       std::string(kGood) + "[tls]\nport: 51009\n",
       "tls=- metrics=127.0.0.1:9427",
       {"10: expected \"[section]\" or \"key = value\""}},
      {"unknown section, the rest still read",
       std::string(kGood) + "[http]\nport = 80\n",
       std::string(kGoodTls) + " metrics=127.0.0.1:9427",
       {"9: unknown section [http] (server, tls, metrics)"}},
      {"unknown key turns its section off",
       std::string(kGood) + "ciphers = HIGH\n",
       std::string(kGoodTls) + " metrics=-",
       {"9: [metrics] has no key \"ciphers\" (listen)"}},
      {"misspelt tls key",
       "[tls]\nport = 51008\ncertficate = /c.pem\nkey = /k.pem\n",
       "tls=- metrics=-",
       {"3: [tls] has no key \"certficate\" (port, certificate, key, listen)"}},
      {"names are case-sensitive",
       "[TLS]\nport = 1\n",
       "tls=- metrics=-",
       {"1: unknown section [TLS] (server, tls, metrics)"}},
      {"tls without its key",
       "[tls]\nport = 51008\ncertificate = /c.pem\n",
       "tls=- metrics=-",
       {"1: [tls] needs port, certificate and key; the TLS port stays off"}},
      {"empty metrics section",
       "[metrics]\n",
       "tls=- metrics=-",
       {"1: [metrics] needs listen; the metrics endpoint stays off"}},
      {"relative key file",
       "[tls]\nport = 51008\ncertificate = /c.pem\nkey = tls/k.pem\n",
       "tls=- metrics=-",
       {"4: [tls] key: \"tls/k.pem\" is not an absolute file name"}},
      {"repeated key",
       tlsHead + "port = 1\nport = 2\n",
       "tls=- metrics=-",
       {"5: key \"port\" is repeated in [tls]"}},
      {"broken header hides its keys, other section read",
       "[metrics]\nlisten = 127.0.0.1:9427\n[tls\nport = 51008\n",
       "tls=- metrics=127.0.0.1:9427",
       {"3: a section header must end with ']'"}},
      {"faults in line order",
       "[metrics]\nlisten = x\n[tls]\nport = 0\nkey = k\n",
       "tls=- metrics=-",
       {"2: [metrics] listen: \"x\" is not \"host:port\"",
        "4: [tls] port: \"0\" is not a port number (1-65535)",
        "5: [tls] key: \"k\" is not an absolute file name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.path() + "/gravix.conf";
    // The temporary stream is flushed and closed at the end of this statement, before
    // LoadDaemonConfig opens the file.
    std::ofstream(path) << c.text;
    std::vector<std::string> faults;
    EXPECT_EQ(Describe(LoadDaemonConfig(path, faults)), c.expected);
    std::vector<std::string> expectedFaults;
    // Expected faults omit the file name, which lies in a fresh temporary directory each round, so
    // "path:" is prefixed here.
    for (const std::string& f : c.faults) expectedFaults.push_back(path + ":" + f);
    EXPECT_EQ(faults, expectedFaults);
  }
}

TEST(LoadDaemonConfigTest, BadPortsAreRefused) {
  // Only decimal digits in 1 to 65535 pass. Signs, hex, exponents, inner blanks, an empty value
  // and a trailing '#' are refused, so '#' starts no comment after a value.
  const std::string values[] = {"0", "65536", "-1",     "+51008", "0x1F40", "5100 8",
                                "",  "abc",   "999999", "1e3",    "$C738",  "51008#"};
  for (const std::string& value : values) {
    SCOPED_TRACE("\"" + value + "\"");
    test::TempDir dir;
    const std::string path = dir.path() + "/gravix.conf";
    std::ofstream(path) << "[tls]\nport = " << value
                        << "\ncertificate = /c.pem\nkey = /k.pem\n[metrics]\nlisten = 127.0.0.1:"
                        << value << "\n";
    std::vector<std::string> faults;
    const DaemonConfig config = LoadDaemonConfig(path, faults);
    EXPECT_FALSE(config.tls.has_value());
    EXPECT_FALSE(config.metrics.has_value());
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0], path + ":2: [tls] port: \"" + value + "\" is not a port number (1-65535)");
    EXPECT_EQ(faults[1],
              path + ":6: [metrics] listen: \"" + value + "\" is not a port number (1-65535)");
  }
}

TEST(LoadDaemonConfigTest, BadListenAddressesAreRefused) {
  const struct {
    std::string listen;
    std::string reason;
  } cases[] = {
      {"127.0.0.1", "listen: \"127.0.0.1\" is not \"host:port\""},
      {"", "listen: \"\" is not \"host:port\""},
      {":9427", "listen: the host is missing (0.0.0.0 listens on every IPv4 address)"},
      {"::1:9427", "listen: an IPv6 address needs brackets, as in \"[::1]:9427\""},
      {"[::1]", "listen: \"[::1]\" is not \"[address]:port\""},
      {"[::1:9427", "listen: \"[::1:9427\" is not \"[address]:port\""},
      {"[]:9427", "listen: the host is missing (0.0.0.0 listens on every IPv4 address)"},
      {"[fe80::1%eth0]:9427", "listen: \"fe80::1%eth0\" is not an IPv6 address"},
      {"host name:9427", "listen: \"host name\" is not a host name"},
      {"127.0.0.1:", "listen: \"\" is not a port number (1-65535)"},
      {"127.0.0.1:http", "listen: \"http\" is not a port number (1-65535)"},
      {"127.0.0.1:70000", "listen: \"70000\" is not a port number (1-65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    test::TempDir dir;
    const std::string path = dir.path() + "/gravix.conf";
    std::ofstream(path) << "[metrics]\nlisten = " << c.listen << "\n";
    std::vector<std::string> faults;
    EXPECT_FALSE(LoadDaemonConfig(path, faults).metrics.has_value());
    EXPECT_EQ(faults, std::vector<std::string>{path + ":2: [metrics] " + c.reason});
  }
}

// The addresses of a listen key joined by "|", "*" for every address.
std::string Addresses(const std::vector<std::string>& listen) {
  if (listen.empty()) return "*";
  std::string out;
  for (const std::string& address : listen) out += (out.empty() ? "" : "|") + address;
  return out;
}

TEST(LoadDaemonConfigTest, ListenKeysTakeAddressesAndFallBackToEveryAddress) {
  const std::string tls = "[tls]\nport = 51008\ncertificate = /c.pem\nkey = /k.pem\n";
  // Suffix added to the fault of every rejected listen value.
  const std::string fallback = "; listening on every address instead";
  // [server] has only listen, and its faults turn nothing off. A bad value drops the whole list,
  // and an unknown key is reported while listen is still taken. A bad [tls] listen keeps the TLS
  // port on. Duplicates are found after brackets come off, so "::1" and "[::1]" clash.
  const struct {
    const char* what;
    std::string text;
    std::string server;  // the [server] addresses
    std::string tls;     // the [tls] addresses, "-" when the TLS port is off
    std::vector<std::string> faults;
  } cases[] = {
      {"no listen keys", tls, "*", "*", {}},
      {"one IPv4 address", "[server]\nlisten = 127.0.0.1\n", "127.0.0.1", "-", {}},
      {"two addresses, blanks around the comma",
       "[server]\nlisten = 127.0.0.1 ,::1\n",
       "127.0.0.1|::1",
       "-",
       {}},
      {"brackets are taken off", "[server]\nlisten = [::1], 0.0.0.0\n", "::1|0.0.0.0", "-", {}},
      {"star for every address", "[server]\nlisten = *\n", "*", "-", {}},
      {"tls listen beside the server's",
       "[server]\nlisten = ::\n" + tls + "listen = 127.0.0.1, ::1\n",
       "::",
       "127.0.0.1|::1",
       {}},
      {"a host name is no address",
       "[server]\nlisten = localhost\n",
       "*",
       "-",
       {"2: [server] listen: \"localhost\" is not an IPv4 or IPv6 address" + fallback}},
      {"an address with a port",
       "[server]\nlisten = 127.0.0.1:51007\n",
       "*",
       "-",
       {"2: [server] listen: \"127.0.0.1:51007\" is not an IPv4 or IPv6 address" + fallback}},
      {"a bad one spoils the list",
       "[server]\nlisten = 127.0.0.1, 300.1.2.3\n",
       "*",
       "-",
       {"2: [server] listen: \"300.1.2.3\" is not an IPv4 or IPv6 address" + fallback}},
      {"an empty item",
       "[server]\nlisten = 127.0.0.1,\n",
       "*",
       "-",
       {"2: [server] listen: an address is missing in \"127.0.0.1,\"" + fallback}},
      {"an empty value",
       "[server]\nlisten =\n",
       "*",
       "-",
       {"2: [server] listen: an address is missing in \"\"" + fallback}},
      {"the same address twice",
       "[server]\nlisten = ::1, [::1]\n",
       "*",
       "-",
       {"2: [server] listen: \"[::1]\" is given twice" + fallback}},
      {"star beside an address",
       "[server]\nlisten = *, ::1\n",
       "*",
       "-",
       {"2: [server] listen: \"*\" (every address) cannot stand beside other addresses" +
        fallback}},
      {"a bad tls listen leaves the TLS port on",
       tls + "listen = ::1::2\n",
       "*",
       "*",
       {"5: [tls] listen: \"::1::2\" is not an IPv4 or IPv6 address" + fallback}},
      {"an unknown server key",
       "[server]\nport = 51007\nlisten = ::1\n",
       "::1",
       "-",
       {"2: [server] has no key \"port\" (listen)"}},
      {"a broken line in [server] leaves every address",
       "[server]\nlisten = ::1\nlisten\n",
       "*",
       "-",
       {"3: expected \"[section]\" or \"key = value\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.path() + "/gravix.conf";
    std::ofstream(path) << c.text;
    std::vector<std::string> faults;
    const DaemonConfig config = LoadDaemonConfig(path, faults);
    EXPECT_EQ(Addresses(config.server.listen), c.server);
    // Without a [tls] section there is no tls list to show, hence "-".
    EXPECT_EQ(config.tls ? Addresses(config.tls->listen) : "-", c.tls);
    std::vector<std::string> expectedFaults;
    for (const std::string& f : c.faults) expectedFaults.push_back(path + ":" + f);
    EXPECT_EQ(faults, expectedFaults);
  }
}

TEST(LoadDaemonConfigTest, MissingFileIsTheDefaultAndAnUnreadableOneAFault) {
  test::TempDir dir;
  std::vector<std::string> faults;
  // A file that does not exist is no fault; faults stays empty, so the next check sees only the
  // directory's fault.
  EXPECT_EQ(Describe(LoadDaemonConfig(dir.path() + "/none.conf", faults)), "tls=- metrics=-");
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(Describe(LoadDaemonConfig(dir.path(), faults)), "tls=- metrics=-");
  EXPECT_EQ(faults,
            std::vector<std::string>{dir.path() + ":0: the settings file is not a regular file"});
}

TEST(DaemonConfigPathTest, EnvironmentNamesAnotherFile) {
  const struct {
    std::optional<std::string> env;
    std::string path;
  } cases[] = {
      {std::nullopt, "/etc/gravix/gravix.conf"},
      {"", "/etc/gravix/gravix.conf"},
      {"/srv/gravix.conf", "/srv/gravix.conf"},
  };
  // Unset (nullopt) and empty both yield the default path; any other value is returned as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::ScopedEnv config("GRAVIX_CONFIG", c.env);
    EXPECT_EQ(DaemonConfigPath(), c.path);
  }
}

// The file the package installs changes nothing as shipped, and its
// examples, uncommented, are what the reader takes.
TEST(LoadDaemonConfigTest, ShippedFileIsCommentedAndItsExamplesAreValid) {
  std::vector<std::string> faults;
  const std::string shipped = std::string(GRAVIX_SOURCE_DIR) + "/packaging/gravix.conf";
  // As shipped, the file sets nothing and reports nothing.
  EXPECT_EQ(Describe(LoadDaemonConfig(shipped, faults)), "tls=- metrics=-");
  EXPECT_TRUE(faults.empty());

  std::ifstream in(shipped);
  ASSERT_TRUE(in);
  std::string uncommented;
  for (std::string line; std::getline(in, line);) {
    // "#[tls]" and "#port = 51008" are examples; "# An encrypted ..." is prose.
    if (line.size() > 1 && line[0] == '#' && line[1] != ' ') line.erase(0, 1);
    uncommented += line + "\n";
  }
  test::TempDir dir;
  const std::string path = dir.path() + "/gravix.conf";
  std::ofstream(path) << uncommented;
  // Uncommented, the examples must give exactly the settings of kGood.
  EXPECT_EQ(Describe(LoadDaemonConfig(path, faults)),
            std::string(kGoodTls) + " metrics=127.0.0.1:9427");
  // faults is reused from the first load, which left it empty; front() runs only when the
  // expectation fails, so it always has an element.
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// The real gravixsrv with a settings file whose every section is faulty:
// each fault reaches the event log as an error entry and standard error,
// with file, line and reason, and the plain service still serves.
TEST(DaemonConfigServerTest, FaultySettingsFileLeavesThePlainServiceRunning) {
  test::TempDir dir;
  const int port = test::FindFreePort();
  test::MakeLabDatabase(dir.path(), {"--port", std::to_string(port), "--password", "pw"});
  const std::string path = dir.path() + "/settings.conf";
  std::ofstream(path) << "[tls]\nport = 99999\ncertificate = /c.pem\nkey = /k.pem\n"
                      << "[metrics]\nlisten = 127.0.0.1\n"
                      << "[extra\n";
  test::ServerOptions options = test::DefaultOptions(dir.path(), port);
  options.env["GRAVIX_CONFIG"] = path;
  test::ServerProcess server(options);
  {
    test::RawClient client(port);
    EXPECT_EQ(client.Handshake("pw"), 0);
  }
  const std::vector<std::string> faults = {
      path + ":2: [tls] port: \"99999\" is not a port number (1-65535)",
      path + ":6: [metrics] listen: \"127.0.0.1\" is not \"host:port\"",
      path + ":7: a section header must end with ']'",
  };
  std::vector<std::string> errors;
  for (const std::string& entry : test::EventEntries(server.EventLogText())) {
    // Only entries naming the settings file are compared, so unrelated log lines do not matter.
    if (entry.find(path) != std::string::npos) errors.push_back(entry);
  }
  std::vector<std::string> expected;
  for (const std::string& f : faults) expected.push_back("ERROR Gravix: " + f);
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(server.Stop(), 0);
  const std::string err = server.StderrText();
  // Each fault must also appear on standard error as a whole line.
  for (const std::string& f : faults) EXPECT_NE(err.find(f + "\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace gravix
