// The service's metrics and the closed label sets they are counted under.
#include "server/servermetrics.h"

#include <sqlite3.h>

#include <array>
#include <vector>

#include "platform/posix/asciicase.h"
#include "platform/posix/versionmarker.h"
#include "protocol/replycodes.h"

namespace gravix {

namespace {

// Indexed by HandshakeResult's value in HandshakeEnded. The order must match the enum, and the
// count must match handshakes_.
constexpr std::array<const char*, 6> kHandshakeResults = {
    "accepted", "password_mismatch", "settings_unreadable", "timeout", "too_long", "closed"};
// Indexed by LimitHit's value in CountLimit, LimitHits and LimitLabel. The order must match that
// enum and the size of limits_.
constexpr std::array<const char*, 5> kLimits = {"guessing_delay", "connection_refused",
                                                "counted_string_timeout", "statement_interrupted",
                                                "heap_limit"};
// The request kinds each command serves.
constexpr std::array<std::string_view, 9> kGetKinds = {
    "SUMMARY_FIELD",     "EXPERIMENTS_DONE_RECORDS",
    "EXPERIMENT_RECORD", "MEASUREMENT_RECORDS",
    "OPENCALL0",         "OPENCALL1",
    "OPENCALL2",         "OPENCALL3",
    "OPENCALL4"};
// The only kind a PUT is counted under besides "other" and "none".
constexpr std::array<std::string_view, 1> kPutKinds = {"UPDATE_STATUS"};
// Each of these codes gets its own label, its decimal text. Any other code shares "other".
constexpr std::array<std::int32_t, 9> kReplyCodes = {
    kReplyAccepted,         kReplySettingsUnreadable, kReplyPasswordMismatch,
    kReplyUnknownCommand,   kReplyDatabaseFailed,     kReplyUnknownKind,
    kReplyMissingParameter, kReplyServeFailed,        kReplyEmptyText};

// "unknown" must stay last: CommandIndex falls back to the last index. The order here is also the
// order of requestLatency_.
constexpr std::array<std::string_view, 4> kCommands = {"GET", "PUT", "PASS", "unknown"};
// Indexed by ListenerPort's value in ConnectionAccepted.
constexpr std::array<const char*, 2> kListenerPorts = {"plain", "tls"};

// Request latencies from half a millisecond (a refused line) to the
// minutes a large record stream to a slow client may take.
const std::vector<double> kLatencyBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300};

// Histogram and counter units are seconds: 1500000 ns becomes 0.0015.
double Seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

// Returns the table's own view, not `text`. The caller's text is a temporary upper-cased string
// that dies at once. An empty view means the text is not known.
template <std::size_t N>
std::string_view Find(const std::array<std::string_view, N>& known, std::string_view text) {
  for (std::string_view k : known) {
    if (k == text) return k;
  }
  return {};
}

// Every kind label a command's requests may be counted under.
std::vector<std::string_view> KindLabels(std::string_view command) {
  std::vector<std::string_view> kinds;
  if (command == "GET") kinds.assign(kGetKinds.begin(), kGetKinds.end());
  if (command == "PUT") kinds.assign(kPutKinds.begin(), kPutKinds.end());
  if (command == "GET" || command == "PUT") kinds.push_back("other");
  kinds.push_back("none");
  return kinds;
}

// Clearing rather than setting 0 lets an unknown figure be left out of the rendering.
void SetOrClear(Gauge& gauge, std::optional<double> value) {
  if (value) {
    gauge.Set(*value);
  } else {
    gauge.Clear();
  }
}

// Any label not in the table maps to "unknown"'s index.
std::size_t CommandIndex(std::string_view label) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i] == label) return i;
  }
  return kCommands.size() - 1;
}

}  // namespace

// registry_ is declared before every reference member, so it exists when they bind to the metrics
// it returns. The two open-connection gauges share one name and differ only by their "state"
// label.
ServerMetrics::ServerMetrics()
    : handshaking_(registry_.AddGauge("gravix_connections_open",
                                      "Open client connections by handshake state.",
                                      {{"state", "handshake"}})),
      authenticated_(registry_.AddGauge("gravix_connections_open",
                                        "Open client connections by handshake state.",
                                        {{"state", "authenticated"}})),
      rowsStreamed_(registry_.AddCounter("gravix_streamed_rows_total",
                                         "Rows of record results sent to clients.")),
      bytesStreamed_(registry_.AddCounter("gravix_streamed_bytes_total",
                                          "Bytes of record results sent to clients.")),
      sectionWait_(registry_.AddCounter(
          "gravix_record_section_wait_seconds_total",
          "Time record requests waited for the record query section, summed.")),
      busyTimeouts_(registry_.AddCounter(
          "gravix_database_busy_timeouts_total",
          "Database operations that failed because the database stayed locked.")),
      settingsLoaded_(registry_.AddGauge(
          "gravix_settings_loaded",
          "1 when the server's settings were read from the database, 0 when defaults are used.")),
      tlsExpiry_(registry_.AddGauge(
          "gravix_tls_certificate_expiry_timestamp_seconds",
          "When the TLS port's certificate in use expires (notAfter), in Unix seconds.")),
      tlsReloadSuccess_(registry_.AddGauge(
          "gravix_tls_reload_success",
          "1 when the last reload of the TLS certificate and key succeeded (or none was tried).")),
      databaseSize_(registry_.AddGauge("gravix_database_size_bytes",
                                       "Size of the lab database file in bytes.")),
      processStart_(registry_.AddGauge("process_start_time_seconds",
                                       "Start time of the process since unix epoch in seconds.")),
      processResident_(
          registry_.AddGauge("process_resident_memory_bytes", "Resident memory size in bytes.")),
      processCpu_(registry_.AddCounter("process_cpu_seconds_total",
                                       "Total user and system CPU time spent in seconds.")),
      processOpenFds_(registry_.AddGauge("process_open_fds", "Number of open file descriptors.")) {
  for (std::size_t i = 0; i < kHandshakeResults.size(); ++i) {
    handshakes_[i] = &registry_.AddCounter("gravix_handshakes_total", "Handshakes by result.",
                                           {{"result", kHandshakeResults[i]}});
  }
  for (std::size_t i = 0; i < kLimits.size(); ++i) {
    limits_[i] = &registry_.AddCounter("gravix_limit_hits_total",
                                       "Times a limit against hostile or broken clients acted.",
                                       {{"limit", kLimits[i]}});
  }
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    requestLatency_[i] = &registry_.AddHistogram(
        "gravix_request_duration_seconds",
        "Time from a request line to the end of its answer, record streams included.",
        kLatencyBounds, {{"command", std::string(kCommands[i])}});
  }
  // Every known label set from the start, so that a rate over a series
  // that has not moved yet is 0 rather than missing.
  {
    // RequestSeries requires this mutex. The loop makes 16 command and kind pairs times 10 code
    // labels (9 codes plus "closed"), 160 series in all. A series with the code "other" is made
    // only on first use.
    MutexLock lock(requestsMutex_);
    for (std::string_view command : kCommands) {
      for (std::string_view kind : KindLabels(command)) {
        for (std::int32_t code : kReplyCodes) {
          RequestSeries({std::string(command), std::string(kind), CodeLabel(code)});
        }
        RequestSeries({std::string(command), std::string(kind), CodeLabel(std::nullopt)});
      }
    }
  }
  for (std::size_t i = 0; i < kListenerPorts.size(); ++i) {
    accepted_[i] = &registry_.AddCounter("gravix_connections_accepted_total",
                                         "Connections accepted, by listener, before the limits "
                                         "against hostile clients decide on them.",
                                         {{"port", kListenerPorts[i]}});
  }
  registry_
      .AddGauge("gravix_build_info", "The server's version, as the value 1 under its label.",
                {{"version", GRAVIX_FILE_VERSION}})
      .Set(1);
  // Settings read as 0 until SetSettingsLoaded. Reload success reads 1 because no reload has been
  // tried. The scrape-time figures stay absent until the first collect step sets them.
  settingsLoaded_.Set(0);
  tlsExpiry_.Clear();
  tlsReloadSuccess_.Set(1);
  databaseSize_.Clear();
  processStart_.Clear();
  processResident_.Clear();
  processCpu_.Clear();
  processOpenFds_.Clear();
}

void ServerMetrics::HandshakeStarted() { handshaking_.Add(1); }

// The decrement pairs with HandshakeStarted's increment. The set's insert returns false for a
// connection already remembered, so one connection is never counted twice as authenticated.
void ServerMetrics::HandshakeEnded(const void* connection, HandshakeResult result) {
  handshaking_.Add(-1);
  handshakes_[static_cast<std::size_t>(result)]->Add();
  if (result != HandshakeResult::kAccepted) return;
  MutexLock lock(connectionsMutex_);
  if (authenticatedConnections_.insert(connection).second) authenticated_.Add(1);
}

// erase returns 0 for a connection that never got through, so the gauge changes only for
// remembered ones.
void ServerMetrics::ConnectionEnded(const void* connection) {
  MutexLock lock(connectionsMutex_);
  if (authenticatedConnections_.erase(connection) > 0) authenticated_.Add(-1);
}

// Case-insensitive: "get" and "Get" both give "GET". The result is always one of four literals,
// never a view of the client's word.
std::string_view ServerMetrics::CommandLabel(std::string_view commandWord) {
  const std::string upper = AsciiUpperCase(std::string(commandWord));
  if (upper == "GET") return "GET";
  if (upper == "PUT") return "PUT";
  if (upper == "PASS") return "PASS";
  return "unknown";
}

// ("GET", "opencall2") gives "OPENCALL2". ("GET", "foo") gives "other". PASS, "unknown" or an
// empty DBAPI give "none".
std::string_view ServerMetrics::KindLabel(std::string_view commandLabel, std::string_view dbapi) {
  if (commandLabel != "GET" && commandLabel != "PUT") return "none";
  if (dbapi.empty()) return "none";
  const std::string upper = AsciiUpperCase(std::string(dbapi));
  const std::string_view known =
      commandLabel == "GET" ? Find(kGetKinds, upper) : Find(kPutKinds, upper);
  return known.empty() ? "other" : known;
}

// No code means the connection ended unanswered ("closed"). A listed code such as
// kReplyPasswordMismatch gives its decimal text. Any other code gives "other".
std::string ServerMetrics::CodeLabel(std::optional<std::int32_t> code) {
  if (!code) return "closed";
  for (std::int32_t known : kReplyCodes) {
    if (known == *code) return std::to_string(known);
  }
  return "other";
}

void ServerMetrics::RequestAnswered(std::string_view commandWord, std::string_view dbapi,
                                    std::optional<std::int32_t> code,
                                    std::chrono::nanoseconds latency) {
  const std::string_view command = CommandLabel(commandWord);
  // The latency is observed before, and without, the requests' mutex.
  requestLatency_[CommandIndex(command)]->Observe(Seconds(latency));
  Counter* counter = nullptr;
  {
    MutexLock lock(requestsMutex_);
    counter = &RequestSeries(
        {std::string(command), std::string(KindLabel(command, dbapi)), CodeLabel(code)});
  }
  // The increment happens after the mutex is released, so the lock covers only the map lookup or
  // the series creation.
  counter->Add();
}

// find first, so the common case is a lookup. The key is moved into the map only when a series is
// made.
Counter& ServerMetrics::RequestSeries(std::tuple<std::string, std::string, std::string> key) {
  auto it = requests_.find(key);
  if (it == requests_.end()) {
    // The label sets are closed, so this map holds a few hundred series at
    // most.
    Counter& made = registry_.AddCounter(
        "gravix_requests_total", "Requests answered, by command, request kind and reply code.",
        {{"command", std::get<0>(key)}, {"kind", std::get<1>(key)}, {"code", std::get<2>(key)}});
    it = requests_.emplace(std::move(key), &made).first;
  }
  return *it->second;
}

const std::array<std::string_view, 4>& ServerMetrics::CommandLabels() { return kCommands; }

void ServerMetrics::ConnectionAccepted(ListenerPort port) {
  accepted_[static_cast<std::size_t>(port)]->Add();
}

void ServerMetrics::SetSettingsLoaded(bool loaded) { settingsLoaded_.Set(loaded ? 1 : 0); }

void ServerMetrics::SetTlsCertificateExpiry(std::optional<double> notAfter) {
  SetOrClear(tlsExpiry_, notAfter);
}

void ServerMetrics::TlsReloaded(bool succeeded) { tlsReloadSuccess_.Set(succeeded ? 1 : 0); }

// CPU time is a counter, so it is replaced with SetTotal, not Set. The other figures are gauges.
void ServerMetrics::SetProcessFigures(const ProcessFigures& figures) {
  SetOrClear(processStart_, figures.startTimeSeconds);
  SetOrClear(processResident_, figures.residentBytes);
  SetOrClear(processOpenFds_, figures.openFds);
  if (figures.cpuSeconds) {
    processCpu_.SetTotal(*figures.cpuSeconds);
  } else {
    processCpu_.Clear();
  }
}

void ServerMetrics::SetDatabaseSize(std::optional<double> bytes) {
  SetOrClear(databaseSize_, bytes);
}

void ServerMetrics::RecordsStreamed(std::uint64_t rows, std::uint64_t bytes) {
  rowsStreamed_.Add(static_cast<double>(rows));
  bytesStreamed_.Add(static_cast<double>(bytes));
}

void ServerMetrics::RecordSectionWaited(std::chrono::nanoseconds wait) {
  sectionWait_.Add(Seconds(wait));
}

void ServerMetrics::SqliteFailed(int code) {
  // For example, SQLITE_BUSY_SNAPSHOT (517) masks to 5, SQLITE_BUSY, and counts as a busy timeout.
  switch (code & 0xff) {  // extended codes carry the primary one in the low byte
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      busyTimeouts_.Add();
      break;
    case SQLITE_INTERRUPT:
      CountLimit(LimitHit::kStatementInterrupted);
      break;
    case SQLITE_NOMEM:
      CountLimit(LimitHit::kHeapLimit);
      break;
    default:
      break;
  }
}

// Copies each series' value under the mutex, so the status page gets one snapshot while new series
// may still be made.
std::map<std::tuple<std::string, std::string, std::string>, double> ServerMetrics::RequestCounts()
    const {
  std::map<std::tuple<std::string, std::string, std::string>, double> counts;
  MutexLock lock(requestsMutex_);
  for (const auto& [labels, counter] : requests_) counts.emplace(labels, counter->Value());
  return counts;
}

std::string_view ServerMetrics::LimitLabel(LimitHit limit) {
  return kLimits[static_cast<std::size_t>(limit)];
}

void ServerMetrics::CountLimit(LimitHit limit) { limits_[static_cast<std::size_t>(limit)]->Add(); }

}  // namespace gravix
