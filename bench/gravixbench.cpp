// gravix-bench: measures gravixsrv on its own lab database and, in the same
// run, the floors it is compared with. Every loop is bounded by a count and
// a time limit. scripts/bench.sh builds and runs it; see --help.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchreport.h"
#include "bench/benchserver.h"
#include "bench/stalledreaderbench.h"
#include "bench/tlsbench.h"
#include "client/client.h"
#include "common/blowfish.h"
#include "common/passphrases.h"
#include "common/sqlitedb.h"
#include "server/recordqueries.h"

namespace gravix::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Printed for --help on standard output and, after any argument error, on standard error with exit
// status 2.
constexpr const char* kUsage =
    "usage: gravix-bench --bin DIR --json FILE [--previous FILE] [--work DIR] [--quick]\n"
    "  --bin DIR        folder holding gravixsrv, gravix-labdb and gravix-bench-cipher\n"
    "  --json FILE      where to write the figures as JSON\n"
    "  --previous FILE  an earlier JSON file; its figures are shown beside the new ones\n"
    "  --work DIR       folder for the lab databases (default: a new folder under /tmp,\n"
    "                   removed afterwards)\n"
    "  --quick          small loops, for a smoke run\n";

// Sizes handed to gravix-labdb create. NthExperiment maps any k into XP0001..XP10000 by this
// count, and StreamWholeTable expects exactly kMeasurements rows back. The report labels below
// spell 10,000 and 100,000 out as text.
constexpr int kExperiments = 10000;
constexpr int kMeasurements = 100000;
// Clients opened and held at once for the memory figures. rss_per_connection divides by this
// count, and a label spells out 500.
constexpr int kIdleConnections = 500;
// Passed to every Handshake, including those in the TLS and stalled-reader helpers.
const std::string kServerPassword = "ravenbox";

// Filled from the command line by main. bin and json are required, work gets a fresh /tmp folder
// when empty, and quick shrinks the loop counts.
struct Settings {
  std::string bin;
  std::string json;
  std::string previous;
  std::string work;
  bool quick = false;
};

// Zero-pads to four digits: 42 gives "XP0042", and 10000 gives "XP10000", which still fits the
// 16-byte buffer.
std::string ExperimentId(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "XP%04d", i);
  return id;
}

// The k-th experiment asked for: spread over all of them, the same in every run.
std::string NthExperiment(long long k) {
  // Because 7919 and 10000 share no factor, k = 0..9999 yields each id exactly once. k = 0 gives
  // XP0001, k = 1 gives 7919 + 1 = XP7920, and k = 2 gives 15838 % 10000 + 1 = XP5839. The product
  // is computed in long long, so the large per-connection offsets of ServerRecordRate do not
  // overflow.
  return ExperimentId(static_cast<int>((k * 7919) % kExperiments + 1));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every client made in this file uses these options: the chosen port, narrowed to 16 bits, and a
// 120 s I/O timeout.
ClientOptions OptionsFor(int port) {
  ClientOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.io_timeout = std::chrono::seconds(120);
  return options;
}

// Runs `one(k)` for k = 0, 1, ... until `count` calls or `limit` have
// passed; returns calls per second.
double RatePerSecond(int count, std::chrono::seconds limit, const std::function<void(int)>& one) {
  // The limit is checked only before each call, so the last call may run past it. The rate divides
  // by the real elapsed time, not by the limit. With count 0 it returns 0.
  const auto start = Clock::now();
  int done = 0;
  while (done < count && Clock::now() - start < limit) one(done++);
  return done / Seconds(Clock::now() - start);
}

double ThisProcessCpuSeconds() {
  // Zero-initialised, so a failing clock_gettime reads as 0. The clock covers every thread of this
  // driver process, which is where the floors run.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// EXPERIMENT_RECORD through the server on `connections` connections at once;
// returns requests per second and adds the server's CPU time to `server_cpu`.
double ServerRecordRate(int port, pid_t server, int connections, int requests_per_connection,
                        double& server_cpu) {
  // All connections are opened and handshaken before the CPU and clock readings start, so
  // connection setup is not part of the figure.
  std::vector<Client> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back(OptionsFor(port));
    clients.back().Handshake(kServerPassword, "gravix-bench");
  }
  // Atomic because every worker thread adds to it. Each request is expected to return exactly one
  // row, and the sum is checked against total below.
  std::atomic<long> rows{0};
  std::vector<std::thread> threads;
  // If the server is gone, value_or(0) turns the reading into 0 instead of throwing.
  const double cpu_before = ProcessCpuSeconds(server).value_or(0);
  const auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    // Each thread uses only its own client, picked by index, and the clients vector is not resized
    // while threads run. The offset c * 1000003 gives each connection its own starting point in
    // the NthExperiment sequence.
    threads.emplace_back([&, c] {
      for (int k = 0; k < requests_per_connection; ++k) {
        rows +=
            static_cast<long>(clients[c].Experiment(NthExperiment(c * 1000003LL + k)).rows.size());
      }
    });
  }
  // Timing ends only after every thread has joined, so the rate covers the slowest connection.
  for (std::thread& t : threads) t.join();
  const double elapsed = Seconds(Clock::now() - start);
  server_cpu += ProcessCpuSeconds(server).value_or(0) - cpu_before;
  // With 8 connections Run passes requests / 8 to each, so 400 becomes 8 × 50 = 400 requests.
  const long total = static_cast<long>(connections) * requests_per_connection;
  if (rows != total)
    throw std::runtime_error("EXPERIMENT_RECORD returned " + std::to_string(rows.load()) +
                             " rows for " + std::to_string(total) + " requests");
  return total / elapsed;
}

// The SQL work of one EXPERIMENT_RECORD done in-process, as the server does
// it: the file's existence, open, one read transaction with the presence
// test of the count column and two passes of the row query, close.
std::size_t FloorExperimentRecord(const std::string& database, const std::string& id) {
  std::size_t bytes = 0;
  // A missing file throws here rather than being handed to Open.
  if (!std::filesystem::exists(database)) throw std::runtime_error("no database " + database);
  SqliteDb db;
  db.Open(database.c_str());
  // One transaction around both passes keeps them reading the same snapshot of the table.
  db.ExecuteStatement("begin transaction;");
  // If xpid holds no non-null value in xp_tbl, no row query runs and 0 bytes come back for this
  // id.
  if (HasNonNullValue(db, "xpid", "xp_tbl")) {
    SqliteBuffer sql;
    // %q doubles any single quote in the id and the names, so the id cannot end the quoted literal
    // early.
    sql.Format("select * from '%q' where %q='%q';", "xp_tbl", "experimentid", id.c_str());
    SqliteQuery query = db.ExecuteQuery(sql);
    int rows = 0;
    // The first pass only counts rows. FieldCount is used only when at least one row came back, so
    // an empty result never yields a column count.
    while (!query.AtEnd()) {
      ++rows;
      query.Next();
    }
    const int columns = rows > 0 ? query.FieldCount() : 0;
    query.Finalize();
    if (rows > 0) {
      // The same SQL text is run again from the start for the second pass, which reads every field
      // as text.
      query = db.ExecuteQuery(sql);
      for (; !query.AtEnd(); query.Next()) {
        for (int i = 0; i < columns; ++i)
          bytes += std::string_view(query.FieldTextOr(i, "")).size();
      }
      query.Finalize();
    }
  }
  db.ExecuteStatement("commit transaction;");
  db.Close();
  return bytes;
}

// The work of one PASS done in-process, as the server does it: the file's
// existence, open, the presence test, the password query, close, then the
// stored password decrypted under the experiment passphrase.
std::string FloorPass(const std::string& database, const std::string& id) {
  if (!std::filesystem::exists(database)) throw std::runtime_error("no database " + database);
  SqliteDb db;
  db.Open(database.c_str());
  std::string stored;
  // Without any experimentid in xppw_tbl, stored stays empty, and the empty string is what gets
  // decrypted.
  if (HasNonNullValue(db, "experimentid", "xppw_tbl")) {
    SqliteBuffer sql;
    sql.Format("select password from xppw_tbl where experimentid = '%q';", id.c_str());
    SqliteQuery query = db.ExecuteQuery(sql);
    // Reads the password column of the first result row only.
    stored = query.FieldTextOr("password", "");
    query.Finalize();
  }
  db.Close();
  Blowfish cipher;
  // A fresh key is made on every call, as part of the cost being measured.
  cipher.GenerateKey(JoinExperimentPassphrase());
  return cipher.DecryptString(stored);
}

// Sizes of one OPENCALL0 stream. bytes counts 8 for the row and column counts plus, per value, 4
// length bytes and its text. A row of "7", "ab" and "" adds 3 × 4 + 3 = 15.
struct StreamFigures {
  double seconds = 0;
  std::int64_t rows = 0;
  std::int64_t bytes = 0;  // on the wire, items and lengths included
};

// OPENCALL0 over the whole measurement table on a new connection; with
// `passphrase` as a secure request (PW=YES), whose wellmeasure values the
// server decrypts before sending.
StreamFigures StreamWholeTable(int port, pid_t server, double& server_cpu,
                               const std::optional<std::string>& passphrase = std::nullopt) {
  Client client(OptionsFor(port));
  client.Handshake(kServerPassword, "gravix-bench");
  StreamFigures figures;
  figures.bytes = 8;  // row count and column count
  // KEY and CONDITION go out empty. PW=YES is added only when a passphrase is given, and the same
  // passphrase is handed to GetRows.
  std::vector<std::string> params = {"DBAPI=OPENCALL0", "TBL=xpmeasure_tbl", "COUNTFLD=xpmeasureid",
                                     "KEY=", "CONDITION="};
  if (passphrase) params.push_back("PW=YES");
  const RequestLine line("GET", params);
  // The CPU and clock readings bracket only GetRows; the connection and handshake come before
  // them.
  const double cpu_before = ProcessCpuSeconds(server).value_or(0);
  const auto start = Clock::now();
  client.GetRows(line, passphrase, [&](const std::vector<std::string>& row) {
    ++figures.rows;
    for (const std::string& value : row)
      figures.bytes += 4 + static_cast<std::int64_t>(value.size());
  });
  figures.seconds = Seconds(Clock::now() - start);
  server_cpu += ProcessCpuSeconds(server).value_or(0) - cpu_before;
  // Any other row count throws, so a cut-off stream never enters the best times.
  if (figures.rows != kMeasurements) {
    throw std::runtime_error("OPENCALL0 streamed " + std::to_string(figures.rows) + " rows");
  }
  return figures;
}

// Best of `runs` wall-clock times of a whole program run; adds the CPU
// time of every run to `cpu`.
double BestProgramSeconds(const std::vector<std::string>& argv, int runs, double& cpu) {
  // Starts high so the first run always replaces it; with runs of 0, 1e30 is returned.
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    double run_cpu = 0;
    const int status = RunProgram(argv, "/dev/null", &run_cpu);
    const double elapsed = Seconds(Clock::now() - start);
    // A non-zero status throws and ends the whole benchmark run. This includes 128 + signal after
    // a kill.
    if (status != 0)
      throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    best = std::min(best, elapsed);
    cpu += run_cpu;
  }
  return best;
}

// Polls `ready` every 20 ms until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last test after the deadline, so a condition that comes true during the final sleep still
  // counts. Callers in Run ignore the result, and on a timeout the figures are read anyway.
  return ready();
}

// items_per_second of the benchmark named `name` in Google Benchmark's JSON.
double ItemsPerSecond(const std::string& json, const std::string& name) {
  // The closing quote is part of the pattern, so "BM_GenerateKey" does not match
  // "BM_GenerateKeyAndDecrypt32". The search relies on Google Benchmark writing `": "` with one
  // space.
  const std::size_t at = json.find("\"name\": \"" + name + "\"");
  if (at == std::string::npos) throw std::runtime_error("no result for " + name);
  const std::string tag = "\"items_per_second\": ";
  // Searches forward from the name and takes the first items_per_second after it. strtod gives 0
  // when no number follows the tag.
  const std::size_t value = json.find(tag, at);
  if (value == std::string::npos) throw std::runtime_error("no items_per_second for " + name);
  return std::strtod(json.c_str() + value + tag.size(), nullptr);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// UTC time in ISO 8601 form with a Z suffix, 20 characters, well within the 32-byte buffer.
std::string Now() {
  const std::time_t t = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// Progress goes to standard error, so standard output carries only the table and the closing line.
void Progress(const std::string& text) { std::cerr << "gravix-bench: " << text << std::endl; }

int Run(const Settings& settings) {
  namespace fs = std::filesystem;
  // quick divides request and session counts by 10: 400 requests become 40, and 1000 sessions
  // become 100.
  const int scale = settings.quick ? 10 : 1;
  const std::string folder = settings.work + "/lab";
  fs::create_directories(folder);
  // Picked before gravix-labdb create, which receives it, and before the server is started on it.
  const int port = FindFreePort();

  Progress("making the lab database (" + std::to_string(kExperiments) + " experiments, " +
           std::to_string(kMeasurements) + " measurements)");
  if (RunProgram({settings.bin + "/gravix-labdb", "create", folder, "--force", "--port",
                  std::to_string(port), "--experiments", std::to_string(kExperiments),
                  "--measurements", std::to_string(kMeasurements)},
                 "/dev/null") != 0) {
    throw std::runtime_error("gravix-labdb create failed");
  }
  // The floors and the sqlite3 shell read this file directly, in the same folder the server
  // serves.
  const std::string database = folder + "/Vennor.sqb";
  const TlsBenchPort tls = PrepareTlsPort(folder);

  BenchReport report;
  // Lives until Run returns or throws. Its destructor stops the server in both cases, since main
  // catches the exception and the stack unwinds.
  BenchServer server(settings.bin + "/gravixsrv", folder, port);

  // 4. Memory first, on a server that has served nothing yet.
  Progress("memory: idle, then " + std::to_string(kIdleConnections) +
           " authenticated idle connections");
  // Thread count and resident size are read before any client connects and serve as the baseline.
  const int base_threads = ThreadCount(server.pid()).value_or(0);
  const std::int64_t idle_rss = ResidentBytes(server.pid()).value_or(0);
  std::int64_t busy_rss = 0;
  {
    std::vector<Client> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
      idle.emplace_back(OptionsFor(port));
      idle.back().Handshake(kServerPassword, "gravix-bench idle");
    }
    // Waits, at most 60 s, until the server has at least one more thread per idle connection, then
    // takes the busy RSS reading.
    WaitUntil(
        [&] { return ThreadCount(server.pid()).value_or(0) >= base_threads + kIdleConnections; },
        std::chrono::seconds(60));
    busy_rss = ResidentBytes(server.pid()).value_or(0);
  }
  // The idle clients were destroyed when the block closed. Waiting for the thread count to fall
  // back keeps their teardown out of the rate measurements that follow.
  WaitUntil([&] { return ThreadCount(server.pid()).value_or(0) <= base_threads; },
            std::chrono::seconds(60));

  // 1. EXPERIMENT_RECORD: server on 1 and 8 connections, and the floor,
  // in alternating rounds so that a passing load on the machine does not
  // favour one side; the best round of each counts.
  const int rounds = settings.quick ? 1 : 10;
  const int requests = 400 / scale;
  Progress("EXPERIMENT_RECORD, " + std::to_string(rounds) + " rounds of " +
           std::to_string(requests) + " requests: 1 connection, 8 connections, in-process");
  double one_connection = 0, eight_connections = 0, floor = 0;
  double one_cpu = 0, eight_cpu = 0, floor_cpu = 0;
  std::size_t floor_bytes = 0;
  // Each round runs all three in the same order. Keeping the max of each means a slow round does
  // not lower a figure, while CPU time sums over every round.
  for (int r = 0; r < rounds; ++r) {
    one_connection =
        std::max(one_connection, ServerRecordRate(port, server.pid(), 1, requests, one_cpu));
    eight_connections = std::max(eight_connections,
                                 ServerRecordRate(port, server.pid(), 8, requests / 8, eight_cpu));
    // The floor runs in this process, so its CPU comes from this process's clock, not the
    // server's.
    const double cpu_before = ThisProcessCpuSeconds();
    floor = std::max(floor, RatePerSecond(requests, std::chrono::seconds(60), [&](int k) {
                       floor_bytes += FloorExperimentRecord(database, NthExperiment(k));
                     }));
    floor_cpu += ThisProcessCpuSeconds() - cpu_before;
  }
  if (floor_bytes == 0) throw std::runtime_error("the in-process floor read nothing");
  // Converts summed CPU seconds into microseconds per request. For example, 10 rounds × 400
  // requests = 4000, so 2 s of server CPU gives 2 × 1e6 / 4000 = 500 us.
  const double per_request = 1e6 / (static_cast<double>(rounds) * requests);
  // Uses (requests / 8) × 8, the count actually sent: 400 stays 400, while a count of 45 would
  // give 40.
  const double per_request_8 = 1e6 / (static_cast<double>(rounds) * (requests / 8) * 8);
  report.Add({"experiment_record_1conn", "1. EXPERIMENT_RECORD, 10,000 experiments, 1 connection",
              one_connection, "req/s", floor, "in-process SqliteDb"});
  report.Add({"experiment_record_8conn", "1. EXPERIMENT_RECORD, 10,000 experiments, 8 connections",
              eight_connections, "req/s", floor, "in-process SqliteDb"});
  report.Add({"experiment_record_1conn_cpu",
              "1. EXPERIMENT_RECORD, server CPU per request, 1 connection", one_cpu * per_request,
              "us", floor_cpu * per_request, "in-process SqliteDb"});
  report.Add({"experiment_record_8conn_cpu",
              "1. EXPERIMENT_RECORD, server CPU per request, 8 connections",
              eight_cpu * per_request_8, "us", floor_cpu * per_request, "in-process SqliteDb"});
  Progress("TLS: EXPERIMENT_RECORD on one connection and new connections, beside the plain port");
  // Uses the same rounds and request count as the plain-port figures above.
  AddTlsFigures(report, port, tls, kServerPassword, rounds, requests);

  // 2. OPENCALL0 over the whole measurement table, beside the sqlite3 shell.
  const int stream_runs = settings.quick ? 1 : 5;
  Progress("OPENCALL0 over " + std::to_string(kMeasurements) + " rows x " +
           std::to_string(stream_runs) + ", without and with PW=YES, and sqlite3 -csv");
  // The plain and the secure stream alternate, so that a passing load on
  // the machine does not favour one of them.
  StreamFigures best, best_secure;
  // Both start at 1e30 so the first run of each replaces them. A run is kept whole, so its rows
  // and bytes belong to the fastest time.
  best.seconds = best_secure.seconds = 1e30;
  double stream_cpu = 0, secure_cpu = 0, shell_cpu = 0;
  const std::string measure_passphrase(kDefaultMeasurePassphrase);
  for (int r = 0; r < stream_runs; ++r) {
    // stream_cpu and secure_cpu sum over all runs. They are divided by stream_runs below to give
    // milliseconds per table.
    StreamFigures run = StreamWholeTable(port, server.pid(), stream_cpu);
    if (run.seconds < best.seconds) best = run;
    run = StreamWholeTable(port, server.pid(), secure_cpu, measure_passphrase);
    if (run.seconds < best_secure.seconds) best_secure = run;
  }
  const std::vector<std::string> shell = {"/usr/bin/sqlite3", "-csv", database,
                                          "select * from xpmeasure_tbl;"};
  // The shell is timed with its output sent to /dev/null. The CSV size needed for its throughput
  // comes from one more run below.
  const double shell_seconds = BestProgramSeconds(shell, stream_runs, shell_cpu);
  const std::string csv_path = settings.work + "/xpmeasure.csv";
  // This extra run writes the CSV to a file only to measure its size. Its exit status is not
  // checked, and file_size throws if no file was written.
  RunProgram(shell, csv_path);
  const double csv_bytes = static_cast<double>(fs::file_size(csv_path));
  // MB/s is bytes / seconds / 1e6. The server side counts wire bytes and the shell side counts CSV
  // text, as the notes state.
  report.Add({"opencall0_mbps", "2. OPENCALL0, 100,000-row xpmeasure_tbl, throughput",
              best.bytes / best.seconds / 1e6, "MB/s", csv_bytes / shell_seconds / 1e6,
              "sqlite3 -csv > /dev/null"});
  report.Add({"opencall0_rows", "2. OPENCALL0, 100,000-row xpmeasure_tbl, rows",
              best.rows / best.seconds, "rows/s", kMeasurements / shell_seconds,
              "sqlite3 -csv > /dev/null"});
  report.Add({"opencall0_cpu", "2. OPENCALL0, 100,000-row xpmeasure_tbl, server CPU per table",
              stream_cpu * 1000 / stream_runs, "ms", shell_cpu * 1000 / stream_runs,
              "sqlite3 -csv > /dev/null"});
  // The secure stream is set beside the plain stream from this same run.
  report.Add({"opencall0_secure_rows",
              "2. OPENCALL0 PW=YES, 100,000 wellmeasure values decrypted, rows",
              best_secure.rows / best_secure.seconds, "rows/s", best.rows / best.seconds,
              "the same stream without PW"});
  report.Add({"opencall0_secure_cpu",
              "2. OPENCALL0 PW=YES, 100,000 wellmeasure values decrypted, server CPU per table",
              secure_cpu * 1000 / stream_runs, "ms", stream_cpu * 1000 / stream_runs,
              "the same stream without PW"});

  // 2. A record request while another client reads nothing of that stream.
  Progress("EXPERIMENT_RECORD beside a client that stopped reading OPENCALL0");
  // Uses experiment XP0042. Both delays come back in seconds and are reported in milliseconds.
  const StalledReaderDelays stalled =
      RecordDelayBesideStalledReader(port, kServerPassword, ExperimentId(42));
  report.Add({"record_beside_stalled_reader_while_read",
              "2. EXPERIMENT_RECORD beside a client reading nothing of OPENCALL0, during its read",
              stalled.whileRead * 1000, "ms", std::nullopt, ""});
  report.Add({"record_beside_stalled_reader",
              "2. EXPERIMENT_RECORD beside a client reading nothing of OPENCALL0, after its read",
              stalled.afterRead * 1000, "ms", std::nullopt, ""});

  // 3. A new connection, its handshake and one PASS, again and again.
  const int sessions = 1000 / scale;
  Progress("connection + handshake + PASS x " + std::to_string(sessions));
  // Must equal what FloorPass decrypts for XP0001; the floor loop throws otherwise.
  const std::string password = "Experiment XP0001 password, keep it safe";
  // Every call opens a new connection, handshakes and passes. The client is destroyed before the
  // next call starts.
  const double session_rate = RatePerSecond(sessions, std::chrono::seconds(60), [&](int) {
    Client client(OptionsFor(port));
    client.Handshake(kServerPassword, "gravix-bench");
    client.Pass("XP0001", password);
  });
  // Its parts one after the other: what a session costs at least while PASS
  // opens the database for every request.
  const double handshake_rate = RatePerSecond(sessions, std::chrono::seconds(60), [&](int) {
    Client client(OptionsFor(port));
    client.Handshake(kServerPassword, "gravix-bench");
  });
  const double pass_floor_rate = RatePerSecond(sessions, std::chrono::seconds(60), [&](int) {
    if (FloorPass(database, "XP0001") != password) {
      throw std::runtime_error("PASS in-process: not the experiment's password");
    }
  });
  // The comparison adds the two parts' times one after the other. For example, 2000/s handshakes
  // (0.5 ms) and 1000/s PASS floors (1 ms) give 1 / 1.5 ms ≈ 667/s.
  report.Add({"connect_handshake_pass", "3. new connection + handshake + PASS", session_rate, "/s",
              1 / (1 / handshake_rate + 1 / pass_floor_rate),
              "the two rows below, one after the other"});
  report.Add({"connect_handshake", "3. new connection + handshake", handshake_rate, "/s",
              std::nullopt, ""});
  report.Add({"pass_floor", "3. PASS's work in-process: open, query, close, decrypt",
              pass_floor_rate, "/s", std::nullopt, ""});

  // Measured at the start on the unused server and only reported here; 1048576 bytes make one MiB.
  report.Add(
      {"rss_idle", "4. server resident size, idle", idle_rss / 1048576.0, "MiB", std::nullopt, ""});
  report.Add({"rss_500_idle_connections",
              "4. server resident size, 500 authenticated idle connections", busy_rss / 1048576.0,
              "MiB", std::nullopt, ""});
  // For example, 20 MiB more with 500 connections is 20480 KiB / 500 ≈ 41 KiB each.
  report.Add({"rss_per_connection", "4. resident size per idle connection",
              (busy_rss - idle_rss) / 1024.0 / kIdleConnections, "KiB", std::nullopt, ""});

  // 5. The cipher, in-process under Google Benchmark.
  Progress("cipher: GenerateKey + DecryptString of a 32-byte password");
  const std::string cipher_json = settings.work + "/cipher.json";
  // The cipher program's JSON goes to cipher_json. Each benchmark runs for a minimum of 0.05 s in
  // quick mode and 0.5 s otherwise.
  if (RunProgram({settings.bin + "/gravix-bench-cipher", "--benchmark_format=json",
                  std::string("--benchmark_min_time=") + (settings.quick ? "0.05" : "0.5")},
                 cipher_json) != 0) {
    throw std::runtime_error("gravix-bench-cipher failed");
  }
  const std::string cipher = ReadFile(cipher_json);
  report.Add({"cipher_key_and_decrypt_32", "5. GenerateKey + DecryptString, 32-byte password",
              ItemsPerSecond(cipher, "BM_GenerateKeyAndDecrypt32"), "/s", std::nullopt, ""});
  report.Add({"cipher_generate_key", "5. GenerateKey alone",
              ItemsPerSecond(cipher, "BM_GenerateKey"), "/s", std::nullopt, ""});
  report.Add({"cipher_decrypt_32", "5. DecryptString alone, 32-byte password",
              ItemsPerSecond(cipher, "BM_Decrypt32"), "/s", std::nullopt, ""});

  report.AddNote("");
  report.AddNote(
      "Ratio = figure / the figure beside it, both from this run. Throughput counts the bytes");
  report.AddNote(
      "on the wire (items and lengths) for the server and the CSV text for sqlite3; each is the");
  report.AddNote("best of " + std::to_string(stream_runs) +
                 " runs. Request rates are the best of " + std::to_string(rounds) +
                 " alternating rounds; the 8-connection figure");
  report.AddNote(
      "is the total of all connections. CPU figures are the server process's user + system time");
  report.AddNote(
      "(all its threads) beside the floor's own; unlike wall-clock rates they hold on a busy "
      "machine.");

  // Without --previous, Table gets an empty map.
  const auto previous = settings.previous.empty() ? std::map<std::string, double>{}
                                                  : ReadPreviousFigures(settings.previous);
  std::cout << report.Table(previous);
  // trunc replaces any earlier file. The stream state is checked after writing, so a failed open
  // or write throws.
  std::ofstream json(settings.json, std::ios::binary | std::ios::trunc);
  json << report.Json(Now());
  if (!json) throw std::runtime_error("cannot write " + settings.json);
  std::cout << "Figures written to " << settings.json << '\n';
  return 0;
}

}  // namespace
}  // namespace gravix::bench

int main(int argc, char** argv) {
  using namespace gravix::bench;
  Settings settings;
  // argv[0] is skipped.
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, so the loop skips it. A flag given last without a
    // value throws and gives exit status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    try {
      // --help prints the usage and exits with status 0 at once, before the required flags are
      // checked.
      if (a == "--help") {
        std::cout << kUsage;
        return 0;
      } else if (a == "--bin") {
        settings.bin = value();
      } else if (a == "--json") {
        settings.json = value();
      } else if (a == "--previous") {
        settings.previous = value();
      } else if (a == "--work") {
        settings.work = value();
      } else if (a == "--quick") {
        settings.quick = true;
      } else {
        throw std::invalid_argument("unknown argument " + a);
      }
    } catch (const std::invalid_argument& e) {
      std::cerr << "gravix-bench: " << e.what() << '\n' << kUsage;
      return 2;
    }
  }
  // Both are required; without either, the usage goes to standard error with status 2.
  if (settings.bin.empty() || settings.json.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  bool own_work = false;
  if (settings.work.empty()) {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name.
    char pattern[] = "/tmp/gravix-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::cerr << "gravix-bench: cannot make a work folder\n";
      return 1;
    }
    settings.work = pattern;
    // Only a folder made here is removed at the end; a folder given with --work is left as it is.
    own_work = true;
  }
  // Stays 1 when Run throws.
  int status = 1;
  try {
    status = Run(settings);
  } catch (const std::exception& e) {
    std::cerr << "gravix-bench: " << e.what() << '\n';
  }
  if (own_work) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing past the return.
    std::filesystem::remove_all(settings.work, ignored);
  }
  return status;
}
