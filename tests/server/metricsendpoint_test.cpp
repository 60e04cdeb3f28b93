// The metrics and health endpoint of the real gravixsrv, scraped with curl:
// counters that follow real requests, the output accepted by promtool with
// the TLS port off and on, the version and process figures, the database
// size, the settings state, the TLS certificate's expiry across reloads,
// /healthz turning 503 when the database goes, the status page with the
// server's own figures, the answers to other paths and methods, clients that
// drip their requests, and a plain service that still starts when the
// endpoint cannot.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/versionmarker.h"
#include "server/metricsendpoint.h"
#include "tests/support/commandrunner.h"
#include "tests/support/dbpeek.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/notifysocket.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpki.h"
#include "tests/support/tlsrawclient.h"

namespace gravix::test {
namespace {

using std::chrono::milliseconds;

struct HttpReply {
  int status = 0;
  std::string body;
  std::string headers;
};

// One request with curl; status 0 when nothing answered on the port.
HttpReply Http(int port, const std::string& path, const std::string& method = "GET") {
  std::vector<std::string> argv = {"curl",        "-sS", "--max-time", "20", "-D",
                                   "/dev/stderr", "-o",  "-",          "-w", "\n%{http_code}"};
  if (method == "HEAD") {
    argv.push_back("--head");
  } else {
    argv.insert(argv.end(), {"-X", method});
  }
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const CommandResult result = RunCommand(argv, Within(milliseconds(30000)));
  HttpReply reply;
  const std::size_t last = result.out.rfind('\n');
  if (last == std::string::npos) return reply;
  reply.status = std::stoi(result.out.substr(last + 1));
  reply.body = result.out.substr(0, last);
  reply.headers = result.err;
  return reply;
}

// Sample lines of an exposition text by series ("name{labels}").
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

double Value(const std::map<std::string, double>& samples, const std::string& series) {
  auto it = samples.find(series);
  return it == samples.end() ? 0 : it->second;
}

std::string Requests(const std::string& command, const std::string& kind, const std::string& code) {
  return "gravix_requests_total{command=\"" + command + "\",kind=\"" + kind + "\",code=\"" + code +
         "\"}";
}

bool WaitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// How a test's service is set up; every field may stay empty.
struct MetricsSetup {
  // The whole settings file; empty: one that turns the endpoint on.
  std::string configText;
  // Appended to the settings file (a [tls] section, say).
  std::string extraConfig;
  // For GRAVIX_TEST_LIMITS.
  std::string limits;
  // The service believes systemd started it, so SIGHUP reloads.
  bool reloadOnHangUp = false;
};

// A service on a fresh lab database whose settings file turns the endpoint
// on at 127.0.0.1:metricsPort.
class MetricsService {
 public:
  explicit MetricsService(MetricsSetup setup = {})
      : port_(FindFreePort()), metricsPort_(FindFreePort()) {
    dbPath_ = MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_)});
    if (setup.configText.empty()) {
      setup.configText = "[metrics]\nlisten = 127.0.0.1:" + std::to_string(metricsPort_) + "\n";
    }
    std::ofstream(dir_.path() + "/gravix.conf") << setup.configText << setup.extraConfig;
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    options.env["GRAVIX_CONFIG"] = dir_.path() + "/gravix.conf";
    if (!setup.limits.empty()) options.env["GRAVIX_TEST_LIMITS"] = setup.limits;
    if (setup.reloadOnHangUp) {
      notify_ = std::make_unique<NotifySocket>(dir_.path() + "/notify.sock");
      options.env["NOTIFY_SOCKET"] = notify_->path();
    }
    server_ = std::make_unique<ServerProcess>(options);
  }

  int port() const { return port_; }
  int metricsPort() const { return metricsPort_; }
  const std::string& dbPath() const { return dbPath_; }
  ServerProcess& server() { return *server_; }

  // /metrics once the endpoint answers (it starts just after the plain
  // listener).
  HttpReply Scrape() {
    HttpReply reply;
    WaitUntil([&] {
      reply = Http(metricsPort_, "/metrics");
      return reply.status != 0;
    });
    return reply;
  }
  std::map<std::string, double> Sample() { return Samples(Scrape().body); }

  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>(port_);
    if (client->Handshake("ravenbox") != 0) throw std::runtime_error("handshake refused");
    return client;
  }

 private:
  TempDir dir_;
  int port_;
  int metricsPort_;
  std::string dbPath_;
  std::unique_ptr<NotifySocket> notify_;
  std::unique_ptr<ServerProcess> server_;
};

TEST(MetricsEndpoint, CountersFollowRequests) {
  MetricsService service;
  const auto before = service.Sample();
  ASSERT_FALSE(before.empty());
  // Every known label set is there before the first request, at 0: GET's
  // nine kinds, PUT's one, each with "other" and "none", and PASS and
  // unknown commands with "none", each under the nine reply codes and
  // "closed".
  std::size_t requestSeries = 0;
  for (const auto& [series, value] : before) {
    if (series.rfind("gravix_requests_total{", 0) != 0) continue;
    ++requestSeries;
    EXPECT_EQ(value, 0) << series;
  }
  EXPECT_EQ(requestSeries, (11u + 3u + 1u + 1u) * 10u);

  const auto doneRows = QueryRows(service.dbPath(), "select * from xp_tbl where status = 'done';");
  const auto oneRow =
      QueryRows(service.dbPath(), "select * from xp_tbl where experimentid = 'XP0001';");
  ASSERT_EQ(oneRow.size(), 1u);
  const std::string doneStream = ExpectedStream(doneRows, 7);
  const std::string oneStream = ExpectedStream(oneRow, 7);

  {
    auto client = service.Connect();
    client->SendLine("GET DBAPI=EXPERIMENTS_DONE_RECORDS ID= TBL= COUNTFLD= KEY=");
    EXPECT_EQ(ReadStream(*client), doneStream);
    client->SendLine("GET DBAPI=experiment_record ID=XP0001 a b c");
    EXPECT_EQ(ReadStream(*client), oneStream);
    // A kind the client made up, with characters that would break a label.
    client->SendLine("GET DBAPI=x\"}evil{ a b c d");
    EXPECT_EQ(client->ReadInteger(), -202);
    client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0002 XTRA1=done XTRA2=");
    EXPECT_EQ(client->ReadInteger(), 0);
    client->SendLine("PASS ID=XP0002");
    client->SendCountedString("too short");
    EXPECT_EQ(client->ReadInteger(), -102);
    client->SendLine("HELLO there");
    EXPECT_EQ(client->ReadInteger(), -103);

    const auto open = service.Sample();
    EXPECT_EQ(Value(open, "gravix_connections_open{state=\"authenticated\"}"), 1);
    EXPECT_EQ(Value(open, "gravix_connections_open{state=\"handshake\"}"), 0);
  }
  {
    RawClient wrong(service.port());
    EXPECT_EQ(wrong.Handshake("not the password"), -102);
  }
  // A connection waiting in its handshake is counted as such.
  RawClient waiting(service.port());
  waiting.SendInteger(8);

  std::map<std::string, double> after;
  ASSERT_TRUE(WaitUntil([&] {
    after = service.Sample();
    return Value(after, "gravix_connections_open{state=\"authenticated\"}") == 0 &&
           Value(after, "gravix_connections_open{state=\"handshake\"}") == 1;
  }));
  auto delta = [&](const std::string& series) {
    return Value(after, series) - Value(before, series);
  };
  struct Expected {
    std::string series;
    double delta;
  };
  const Expected expected[] = {
      {Requests("GET", "EXPERIMENTS_DONE_RECORDS", "0"), 1},
      {Requests("GET", "EXPERIMENT_RECORD", "0"), 1},
      {Requests("GET", "other", "-202"), 1},
      {Requests("PUT", "UPDATE_STATUS", "0"), 1},
      {Requests("PASS", "none", "-102"), 1},
      {Requests("unknown", "none", "-103"), 1},
      {"gravix_request_duration_seconds_count{command=\"GET\"}", 3},
      {"gravix_request_duration_seconds_count{command=\"PUT\"}", 1},
      {"gravix_request_duration_seconds_count{command=\"PASS\"}", 1},
      {"gravix_request_duration_seconds_count{command=\"unknown\"}", 1},
      {"gravix_request_duration_seconds_bucket{command=\"GET\",le=\"+Inf\"}", 3},
      {"gravix_connections_accepted_total{port=\"plain\"}", 3},
      {"gravix_connections_accepted_total{port=\"tls\"}", 0},
      {"gravix_handshakes_total{result=\"accepted\"}", 1},
      {"gravix_handshakes_total{result=\"password_mismatch\"}", 1},
      {"gravix_streamed_rows_total", static_cast<double>(doneRows.size() + 1)},
      {"gravix_streamed_bytes_total", static_cast<double>(doneStream.size() + oneStream.size())},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.series);
    EXPECT_EQ(delta(e.series), e.delta);
  }
  EXPECT_GE(delta("gravix_record_section_wait_seconds_total"), 0);
  const std::string text = service.Scrape().body;
  EXPECT_EQ(text.find("evil"), std::string::npos) << text;
}

// Each limit against hostile clients made to act once, with short limits;
// the counter of each moves by exactly that.
TEST(MetricsEndpoint, LimitsAreCountedWhenTheyAct) {
  // The counted-string limit also times every honest handshake here, so it
  // leaves a loaded machine room between connect and send.
  MetricsSetup setup;
  setup.limits =
      "countedStringTimeLimitMs=1000,statementTimeLimitMs=300,maxConnections=3,"
      "guessFreeRejections=0,guessFirstDelayMs=20,guessMaxDelayMs=20";
  MetricsService service(setup);
  const auto before = service.Sample();
  {
    // A handshake whose first counted string never arrives.
    RawClient silent(service.port());
    silent.SendInteger(8);
    EXPECT_TRUE(silent.WaitClosed());
  }
  {
    // A PASS whose password never arrives.
    auto client = service.Connect();
    client->SendLine("PASS ID=XP0001");
    client->SendInteger(40);
    EXPECT_TRUE(client->WaitClosed());
  }
  {
    // A wrong password from an address that is not exempt from the delay.
    RawClient guesser(service.port(), "127.0.0.2");
    EXPECT_EQ(guesser.Handshake("wrong"), -102);
  }
  {
    // A statement that never ends by itself: a recursive count without a
    // bound, written without blanks.
    auto client = service.Connect();
    client->SendLine(
        "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid "
        "KEY=(with/**/recursive/**/c(x)/**/as/**/(select/**/1/**/union/**/all/**/"
        "select/**/x+1/**/from/**/c)/**/select/**/count(*)/**/from/**/c) CONDITION=1");
    EXPECT_EQ(client->ReadInteger(), -201);
  }
  // Refusals of connections tried while those of the blocks above still
  // held their places: a closed connection keeps its place until its thread
  // has ended.
  int refusedEarly = 0;
  {
    auto connect = [&] {
      for (;;) {
        try {
          return service.Connect();
        } catch (const std::exception&) {
          if (++refusedEarly > 100) throw;
          std::this_thread::sleep_for(milliseconds(20));
        }
      }
    };
    // One connection beyond maxConnections.
    auto first = connect();
    auto second = connect();
    auto third = connect();
    RawClient beyond(service.port());
    EXPECT_TRUE(beyond.WaitClosed());
  }
  std::map<std::string, double> after;
  ASSERT_TRUE(WaitUntil([&] {
    after = service.Sample();
    return Value(after, "gravix_connections_open{state=\"authenticated\"}") == 0;
  }));
  struct Expected {
    std::string series;
    double delta;
  };
  const Expected expected[] = {
      {"gravix_limit_hits_total{limit=\"counted_string_timeout\"}", 2},
      {"gravix_limit_hits_total{limit=\"guessing_delay\"}", 1},
      {"gravix_limit_hits_total{limit=\"statement_interrupted\"}", 1},
      {"gravix_limit_hits_total{limit=\"connection_refused\"}", 1.0 + refusedEarly},
      {"gravix_limit_hits_total{limit=\"heap_limit\"}", 0},
      {"gravix_handshakes_total{result=\"timeout\"}", 1},
      {"gravix_handshakes_total{result=\"password_mismatch\"}", 1},
      {Requests("PASS", "none", "closed"), 1},
      {Requests("GET", "OPENCALL1", "-201"), 1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.series);
    EXPECT_EQ(Value(after, e.series) - Value(before, e.series), e.delta);
  }
}

// A database another process keeps locked: the write gives up after the
// busy timeout, and that is counted.
TEST(MetricsEndpoint, BusyDatabaseIsCounted) {
  MetricsService service;
  const auto before = service.Sample();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(service.dbPath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    auto client = service.Connect();
    client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0002 XTRA1=done XTRA2=");
    EXPECT_EQ(client->ReadInteger(), -201);
  }
  sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const auto after = service.Sample();
  EXPECT_EQ(Value(after, "gravix_database_busy_timeouts_total") -
                Value(before, "gravix_database_busy_timeouts_total"),
            1);
  EXPECT_EQ(Value(after, Requests("PUT", "UPDATE_STATUS", "-201")) -
                Value(before, Requests("PUT", "UPDATE_STATUS", "-201")),
            1);
}

bool PromtoolInstalled() { return RunCommand({"sh", "-c", "command -v promtool"}).exitCode == 0; }

// The TLS port's certificate and key, made by a test CA of their own, and
// the settings section that opens the port with them.
class TlsPair {
 public:
  TlsPair()
      : ca_(dir_.path(), "lab-ca"),
        pair_(ca_.Issue("server", {"localhost", "127.0.0.1"}, std::chrono::hours(-1), kValidFor)),
        port_(FindFreePort()) {}

  // How long the first certificate is valid from its making.
  static constexpr std::chrono::hours kValidFor{24 * 90};

  const TestCa& ca() const { return ca_; }
  const IssuedPair& pair() const { return pair_; }
  const std::string& dir() const { return dir_.path(); }
  int port() const { return port_; }
  std::string Config() const {
    return "[tls]\nport = " + std::to_string(port_) + "\ncertificate = " + pair_.certificate +
           "\nkey = " + pair_.key + "\n";
  }

 private:
  TempDir dir_;
  TestCa ca_;
  IssuedPair pair_;
  int port_;
};

// How far a process's start time (clock ticks after boot) may lie from the
// wall clock's reading at its start.
constexpr double kStartTimeSlack = 1;

// Unix seconds `span` from now.
double SecondsFromNow(std::chrono::seconds span) {
  return std::chrono::duration<double>((std::chrono::system_clock::now() + span).time_since_epoch())
      .count();
}

// promtool accepts the whole text, with the TLS port off and on, after
// requests of every command on each port that runs.
TEST(MetricsEndpoint, OutputPassesPromtool) {
  if (!PromtoolInstalled()) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  }
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS on" : "TLS off");
    TlsPair pki;
    MetricsSetup setup;
    if (tls) setup.extraConfig = pki.Config();
    MetricsService service(setup);
    {
      auto client = service.Connect();
      client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c");
      ReadStream(*client);
      client->SendLine("GET DBAPI=NOSUCH a b c d");
      EXPECT_EQ(client->ReadInteger(), -202);
      client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0002 XTRA1=done XTRA2=");
      EXPECT_EQ(client->ReadInteger(), 0);
      client->SendLine("HELLO");
      EXPECT_EQ(client->ReadInteger(), -103);
    }
    if (tls) {
      TlsRawClient client(pki.port(), pki.ca().certificatePath());
      EXPECT_EQ(client.Handshake("ravenbox"), 0);
    }
    const HttpReply reply = service.Scrape();
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.headers.find("text/plain; version=0.0.4"), std::string::npos) << reply.headers;
    const std::map<std::string, double> samples = Samples(reply.body);
    EXPECT_EQ(samples.count("gravix_tls_certificate_expiry_timestamp_seconds"), tls ? 1u : 0u);
    EXPECT_EQ(Value(samples, "gravix_connections_accepted_total{port=\"tls\"}"), tls ? 1 : 0);
    CommandOptions options;
    options.input = reply.body + "\n";
    const CommandResult check = RunCommand({"promtool", "check", "metrics"}, options);
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << "\n" << reply.body;
  }
}

// The figures any server exports: the version it prints for --version, and
// its process's start, memory, CPU time and descriptors, checked against
// what the test sees of the process from outside.
TEST(MetricsEndpoint, StandardFiguresOfTheRunningServer) {
  const double startedBefore = SecondsFromNow(std::chrono::seconds(0));
  MetricsService service;
  const double startedAfter = SecondsFromNow(std::chrono::seconds(0));
  const pid_t pid = service.server().pid();
  const auto first = service.Sample();

  const CommandResult version = RunCommand({service.server().folder() + "/gravixsrv", "--version"});
  ASSERT_EQ(version.exitCode, 0) << version.Describe();
  const std::string versionText = version.out.substr(version.out.rfind(' ') + 1);
  const std::string printed = versionText.substr(0, versionText.find('\n'));
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(Value(first, "gravix_build_info{version=\"" + printed + "\"}"), 1);
  std::size_t buildSeries = 0;
  for (const auto& [series, value] : first) {
    if (series.rfind("gravix_build_info", 0) == 0) ++buildSeries;
  }
  EXPECT_EQ(buildSeries, 1u);

  // Started between the two clock readings, within what the kernel's
  // figures allow: its boot time is in whole seconds, and the clock that
  // counts ticks since boot drifts from the wall clock a little.
  ASSERT_EQ(first.count("process_start_time_seconds"), 1u);
  EXPECT_GE(Value(first, "process_start_time_seconds"), startedBefore - kStartTimeSlack);
  EXPECT_LE(Value(first, "process_start_time_seconds"), startedAfter + kStartTimeSlack);

  // Resident memory as /proc/PID/status tells it.
  const std::optional<std::int64_t> resident = ResidentBytes(pid);
  ASSERT_TRUE(resident);
  EXPECT_NEAR(Value(first, "process_resident_memory_bytes"), static_cast<double>(*resident),
              8 << 20);

  // Descriptors: five more connections held open, five more sockets (and
  // the databases their requests opened) counted.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(service.Connect());
    held.back()->SendLine("GET DBAPI=NOSUCH a b c d");
    EXPECT_EQ(held.back()->ReadInteger(), -202);
  }
  const auto holding = service.Sample();
  EXPECT_GE(Value(holding, "process_open_fds") - Value(first, "process_open_fds"), 5);
  std::size_t listed = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++listed;
  }
  // The scrape's own connection may have come or gone in between.
  EXPECT_NEAR(Value(holding, "process_open_fds"), static_cast<double>(listed), 2);

  // CPU time: a counter that moves up, within the wall time the process has
  // had on this machine's cores.
  for (auto& client : held) {
    for (int i = 0; i < 20; ++i) {
      client->SendLine("GET DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid a b");
      ReadStream(*client);
    }
  }
  const auto later = service.Sample();
  const double wall = SecondsFromNow(std::chrono::seconds(0)) - startedBefore;
  EXPECT_GT(Value(later, "process_cpu_seconds_total"), Value(first, "process_cpu_seconds_total"));
  EXPECT_LE(Value(later, "process_cpu_seconds_total"),
            wall * std::thread::hardware_concurrency() + 0.02);
}

// The database file's size at each scrape; the series leaves while the file
// is gone.
TEST(MetricsEndpoint, DatabaseSizeFollowsTheFile) {
  MetricsService service;
  const auto Size = [&] { return std::filesystem::file_size(service.dbPath()); };
  EXPECT_EQ(Value(service.Sample(), "gravix_database_size_bytes"), static_cast<double>(Size()));
  // A table that fills pages of its own makes the file grow.
  const std::uintmax_t before = Size();
  PeekRows(service.dbPath(),
           "create table filler(x); insert into filler with recursive n(i) as (select 1 union "
           "all select i+1 from n where i < 2000) select randomblob(200) from n;");
  ASSERT_GT(Size(), before);
  EXPECT_EQ(Value(service.Sample(), "gravix_database_size_bytes"), static_cast<double>(Size()));

  const std::string moved = service.dbPath() + ".away";
  ASSERT_EQ(std::rename(service.dbPath().c_str(), moved.c_str()), 0);
  const HttpReply without = service.Scrape();
  EXPECT_EQ(without.status, 200);
  EXPECT_EQ(without.body.find("gravix_database_size_bytes"), std::string::npos) << without.body;
  ASSERT_EQ(std::rename(moved.c_str(), service.dbPath().c_str()), 0);
  EXPECT_EQ(Value(service.Sample(), "gravix_database_size_bytes"), static_cast<double>(Size()));
}

// Settings read from lan_tbl, or defaults when its row is missing or the
// table cannot be read: the last two run on the default port.
TEST(MetricsEndpoint, SettingsLoadedSaysWhetherLanTblWasRead) {
  const struct {
    const char* what;
    const char* sql;
    double loaded;
  } cases[] = {
      {"settings read", nullptr, 1},
      {"no settings row", "delete from lan_tbl;", 0},
      {"settings table missing", "drop table lan_tbl;", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<DefaultPortGuard> guard;
    if (c.sql != nullptr) {
      guard.emplace();
      if (!guard->available()) GTEST_SKIP() << "port 51007 is taken by another program";
    }
    TempDir dir;
    const int port = c.sql == nullptr ? FindFreePort() : 51007;
    const int metricsPort = FindFreePort();
    const std::string db = MakeLabDatabase(dir.path(), {"--port", std::to_string(port)});
    if (c.sql != nullptr) PeekRows(db, c.sql);
    std::ofstream(dir.path() + "/gravix.conf")
        << "[metrics]\nlisten = 127.0.0.1:" << metricsPort << "\n";
    ServerOptions options = DefaultOptions(dir.path(), port);
    options.env["GRAVIX_CONFIG"] = dir.path() + "/gravix.conf";
    ServerProcess server(options);
    HttpReply reply;
    ASSERT_TRUE(WaitUntil([&] {
      reply = Http(metricsPort, "/metrics");
      return reply.status != 0;
    }));
    const auto samples = Samples(reply.body);
    ASSERT_EQ(samples.count("gravix_settings_loaded"), 1u) << reply.body;
    EXPECT_EQ(Value(samples, "gravix_settings_loaded"), c.loaded);
  }
}

// The TLS port's certificate expiry and reload outcome: the first
// certificate's notAfter, a renewed one's after a good reload, and the one
// in use kept (with the outcome 0) after a reload of a pair that does not
// fit; connections counted per port.
TEST(MetricsEndpoint, TlsCertificateExpiryAndReloads) {
  TlsPair pki;
  const double firstExpiry = SecondsFromNow(TlsPair::kValidFor);
  MetricsSetup setup;
  setup.extraConfig = pki.Config();
  setup.reloadOnHangUp = true;
  MetricsService service(setup);
  const std::string expiry = "gravix_tls_certificate_expiry_timestamp_seconds";
  const std::string reloaded = "gravix_tls_reload_success";
  auto samples = service.Sample();
  ASSERT_EQ(samples.count(expiry), 1u);
  EXPECT_NEAR(Value(samples, expiry), firstExpiry, 60);
  EXPECT_EQ(Value(samples, reloaded), 1);
  {
    TlsRawClient tls(pki.port(), pki.ca().certificatePath());
    EXPECT_EQ(tls.Handshake("ravenbox"), 0);
    TlsRawClient again(pki.port(), pki.ca().certificatePath());
    EXPECT_EQ(again.Handshake("ravenbox"), 0);
    auto plain = service.Connect();
  }
  samples = service.Sample();
  EXPECT_EQ(Value(samples, "gravix_connections_accepted_total{port=\"tls\"}"), 2);
  EXPECT_EQ(Value(samples, "gravix_connections_accepted_total{port=\"plain\"}"), 1);

  // A renewed certificate, valid for four years, in place of the first.
  const std::chrono::hours renewedFor(24 * 1461);
  const IssuedPair renewed =
      pki.ca().Issue("renewed", {"localhost", "127.0.0.1"}, std::chrono::hours(-1), renewedFor);
  const double renewedExpiry = SecondsFromNow(renewedFor);
  std::filesystem::rename(renewed.certificate, pki.pair().certificate);
  std::filesystem::rename(renewed.key, pki.pair().key);
  service.server().Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    samples = service.Sample();
    return std::abs(Value(samples, expiry) - renewedExpiry) < 60;
  })) << Value(samples, expiry);
  EXPECT_EQ(Value(samples, reloaded), 1);

  // A key that does not belong to the certificate: the renewed pair stays.
  const IssuedPair stranger = pki.ca().Issue("stranger", {"localhost"});
  std::filesystem::rename(stranger.key, pki.pair().key);
  service.server().Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    samples = service.Sample();
    return Value(samples, reloaded) == 0;
  }));
  EXPECT_NEAR(Value(samples, expiry), renewedExpiry, 60);
  TlsRawClient after(pki.port(), pki.ca().certificatePath());
  EXPECT_EQ(after.Handshake("ravenbox"), 0);
}

TEST(MetricsEndpoint, HealthFollowsTheDatabaseFile) {
  MetricsService service;
  HttpReply health;
  ASSERT_TRUE(WaitUntil([&] {
    health = Http(service.metricsPort(), "/healthz");
    return health.status != 0;
  }));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  const std::string moved = service.dbPath() + ".away";
  ASSERT_EQ(std::rename(service.dbPath().c_str(), moved.c_str()), 0);
  health = Http(service.metricsPort(), "/healthz");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "database file missing\n");

  ASSERT_EQ(std::rename(moved.c_str(), service.dbPath().c_str()), 0);
  EXPECT_EQ(Http(service.metricsPort(), "/healthz").status, 200);
}

TEST(MetricsEndpoint, OtherPathsAndMethods) {
  MetricsService service;
  service.Scrape();
  struct Case {
    std::string method, path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/index.html", 404}, {"GET", "/metrics/", 404},    {"GET", "/METRICS", 404},
      {"GET", "//", 404},          {"GET", "/status", 404},      {"POST", "/metrics", 405},
      {"PUT", "/healthz", 405},    {"DELETE", "/metrics", 405},  {"POST", "/", 405},
      {"HEAD", "/metrics", 200},   {"GET", "/metrics?x=1", 200}, {"GET", "/healthz", 200},
      {"GET", "/", 200},           {"HEAD", "/", 200},           {"GET", "/?x=1", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const HttpReply reply = Http(service.metricsPort(), c.path, c.method);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 405) {
      EXPECT_NE(reply.headers.find("Allow: GET, HEAD"), std::string::npos) << reply.headers;
    }
  }
  // The service itself is untouched by all of it.
  auto client = service.Connect();
  client->SendLine("GET DBAPI=NOSUCH a b c d");
  EXPECT_EQ(client->ReadInteger(), -202);
}

// The certificate's end of validity as the openssl tool reads it, in the
// page's format.
std::string CertificateEnd(const std::string& certificate) {
  const CommandResult end =
      RunCommand({"openssl", "x509", "-noout", "-enddate", "-in", certificate});
  std::tm tm{};
  const std::string prefix = "notAfter=";
  if (end.exitCode != 0 || end.out.rfind(prefix, 0) != 0 ||
      strptime(end.out.c_str() + prefix.size(), "%b %d %H:%M:%S %Y GMT", &tm) == nullptr) {
    ADD_FAILURE() << end.Describe();
    return {};
  }
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// The status page of a server with TLS on and a settings-file fault whose
// logged text holds markup: the figures are the server's own, and the markup
// shows as text.
TEST(MetricsEndpoint, StatusPageShowsTheServersFigures) {
  TempDir pki;
  const TestCa ca(pki.path(), "lab-ca");
  const IssuedPair pair =
      ca.Issue("server", {"127.0.0.1"}, std::chrono::hours(-1), std::chrono::hours(24 * 45));
  const int statusPort = FindFreePort();
  const int tlsPort = FindFreePort();
  const std::string markup = "</td><script>alert(1)</script><b>";
  MetricsSetup setup;
  setup.configText = "[metrics]\nlisten = 127.0.0.1:" + std::to_string(statusPort) +
                     "\n[tls]\nport = " + std::to_string(tlsPort) +
                     "\ncertificate = " + pair.certificate + "\nkey = " + pair.key + "\n[" +
                     markup + "]\n";
  MetricsService service(setup);
  ASSERT_TRUE(service.server().WaitForEventLog(markup)) << service.server().EventLogText();

  auto client = service.Connect();
  client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c");
  ReadStream(*client);
  for (const char* line : {"GET DBAPI=NOSUCH a b c d", "GET DBAPI=NOSUCH a b c d", "HELLO there"}) {
    client->SendLine(line);
    EXPECT_LT(client->ReadInteger(), 0);
  }
  // The last request is counted just after its answer went out.
  HttpReply reply;
  ASSERT_TRUE(WaitUntil([&] {
    reply = Http(statusPort, "/");
    return reply.body.find("<tr><td>unknown</td>") != std::string::npos;
  })) << reply.body;
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos)
      << reply.headers;
  const std::string& page = reply.body;
  const std::string expected[] = {
      std::string("<td>") + GRAVIX_FILE_VERSION + "</td>",
      "<th scope=\"row\">Protocol port</th><td>" + std::to_string(service.port()) + "</td>",
      "<th scope=\"row\">TLS port</th><td>" + std::to_string(tlsPort) + "</td>",
      "<th scope=\"row\">TLS certificate expires</th><td>" + CertificateEnd(pair.certificate) +
          "</td>",
      "<td class=\"x\">" + service.dbPath() + "</td>",
      "<td>" + std::to_string(std::filesystem::file_size(service.dbPath())) + " bytes",
      "<td>read from the database</td>",
      "<th scope=\"row\">Authenticated</th><td class=\"n\">1</td>",
      "<th scope=\"row\">In handshake</th><td class=\"n\">0</td>",
      "<tr><td>GET</td><td class=\"n\">3</td><td class=\"n\">2</td></tr>",
      "<tr><td>unknown</td><td class=\"n\">1</td><td class=\"n\">1</td></tr>",
      "<tr><td>guessing_delay</td><td class=\"n\">0</td></tr>",
      // The unknown command's warning, the newest entry.
      "<td class=\"t warning\">warning</td><td class=\"x\">-103</td>",
      "unknown section [&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;b&gt;] (server, tls, "
      "metrics)",
  };
  for (const std::string& text : expected) {
    SCOPED_TRACE(text);
    EXPECT_NE(page.find(text), std::string::npos) << page;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  EXPECT_LT(page.find(">-103</td>"), page.find("unknown section")) << "newest first";

  // HEAD answers with the same headers.
  const HttpReply head = Http(statusPort, "/", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.headers.find("text/html; charset=utf-8"), std::string::npos) << head.headers;
}

TEST(MetricsEndpoint, OversizedAndSlowRequestsDoNotStopIt) {
  MetricsService service;
  service.Scrape();
  {
    // A header far beyond the endpoint's memory per connection.
    const std::string huge(100 * 1024, 'a');
    const HttpReply reply = Http(service.metricsPort(), "/metrics?" + huge);
    EXPECT_NE(reply.status, 200);
  }
  // Silent connections beyond the connection limit: the endpoint still
  // answers once they are gone, and never blocks the plain service.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 24; ++i) {
    try {
      silent.push_back(std::make_unique<RawClient>(service.metricsPort()));
    } catch (const std::exception&) {
      break;
    }
  }
  {
    auto client = service.Connect();
    client->SendLine("GET DBAPI=NOSUCH a b c d");
    EXPECT_EQ(client->ReadInteger(), -202);
  }
  silent.clear();
  EXPECT_TRUE(WaitUntil([&] { return Http(service.metricsPort(), "/healthz").status == 200; }));
}

// Connections that send the start of a request one byte per interval and
// never finish it, each from one of the given source addresses; one that the
// server closes is opened again at once. The bytes go out from a thread of
// their own, stopped by the destructor.
class DrippingClients {
 public:
  DrippingClients(int port, const std::vector<std::string>& sources,
                  std::chrono::milliseconds interval)
      : port_(port), interval_(interval) {
    for (const std::string& source : sources) clients_.push_back(Open(source));
    thread_ = std::thread([this] { Drip(); });
  }
  ~DrippingClients() {
    stop_ = true;
    thread_.join();
  }
  DrippingClients(const DrippingClients&) = delete;
  DrippingClients& operator=(const DrippingClients&) = delete;

  // How many of its connections the server has closed so far.
  int Closed() const { return closed_; }

 private:
  struct Dripper {
    std::string source;
    std::unique_ptr<RawClient> client;
    std::size_t sent = 0;
  };

  Dripper Open(const std::string& source) {
    Dripper dripper{source, std::make_unique<RawClient>(port_, source)};
    Next(dripper);
    return dripper;
  }

  // The next byte of a request whose headers never end.
  void Next(Dripper& dripper) {
    static const std::string kStart = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    const char byte = dripper.sent < kStart.size() ? kStart[dripper.sent] : 'a';
    ++dripper.sent;
    dripper.client->Send(std::string_view(&byte, 1));
  }

  // Whether the server ended the connection (an answer would end its use
  // as well).
  static bool ClosedByServer(const RawClient& client) {
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    if (::recv(client.fd(), &byte, 1, MSG_DONTWAIT) >= 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }

  void Drip() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(milliseconds(20));
      if (std::chrono::steady_clock::now() < next) continue;
      next += interval_;
      for (Dripper& dripper : clients_) {
        try {
          if (!ClosedByServer(*dripper.client)) {
            Next(dripper);
            continue;
          }
        } catch (const std::exception&) {
          // A send into a connection the server has just closed.
        }
        ++closed_;
        try {
          dripper = Open(dripper.source);
        } catch (const std::exception&) {
          // Tried again in the next round.
        }
      }
    }
  }

  const int port_;
  const std::chrono::milliseconds interval_;
  std::vector<Dripper> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// As many dripping clients as the endpoint has connection slots, from two
// addresses: each is closed at the request time limit, so an honest /healthz
// waits at most about that long, although they reconnect at once.
TEST(MetricsEndpoint, DrippingClientsCannotHoldItsSlots) {
  MetricsService service;
  ASSERT_EQ(service.Scrape().status, 200);
  std::vector<std::string> sources;
  for (unsigned i = 0; i < MetricsEndpoint::kConnectionLimit; ++i) {
    sources.push_back(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
  }
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  DrippingClients drippers(service.metricsPort(), sources, milliseconds(1000));
  {
    // They hold every slot: a request queued behind them gets no answer.
    RawClient probe(service.metricsPort());
    probe.Send(request);
    pollfd p{probe.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1500), 0) << "the endpoint answered beside the dripping clients";
  }
  const auto start = std::chrono::steady_clock::now();
  RawClient honest(service.metricsPort());
  honest.Send(request);
  EXPECT_EQ(honest.ReadExact(12, milliseconds(20000)), "HTTP/1.1 200");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(6))
      << std::chrono::duration_cast<milliseconds>(waited).count() << " ms";
  EXPECT_TRUE(WaitUntil([&] { return drippers.Closed() > 0; }));
}

TEST(MetricsEndpoint, OffWithoutSettingsAndReportedWhenItCannotListen) {
  {
    // A settings file without [metrics]: nothing listens.
    MetricsSetup setup;
    setup.configText = "# nothing set\n";
    MetricsService service(setup);
    auto client = service.Connect();
    client->SendLine("GET DBAPI=NOSUCH a b c d");
    EXPECT_EQ(client->ReadInteger(), -202);
    EXPECT_EQ(Http(service.metricsPort(), "/metrics").status, 0);
  }
  {
    // The metrics port taken by another socket: the plain service serves
    // all the same and the event log says why the endpoint is off.
    const int taken = FindFreePort();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(taken));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    MetricsSetup setup;
    setup.configText = "[metrics]\nlisten = 127.0.0.1:" + std::to_string(taken) + "\n";
    MetricsService service(setup);
    auto client = service.Connect();
    client->SendLine("GET DBAPI=NOSUCH a b c d");
    EXPECT_EQ(client->ReadInteger(), -202);
    EXPECT_TRUE(service.server().WaitForEventLog("Metrics endpoint not started"))
        << service.server().EventLogText();
    close(fd);
  }
}

}  // namespace
}  // namespace gravix::test
