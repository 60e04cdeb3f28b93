// The service's metrics and the closed label sets they are counted under.
#include "server/servermetrics.h"

#include <sqlite3.h>

#include <array>
#include <vector>

#include "platform/posix/asciicase.h"
#include "protocol/replycodes.h"

namespace gravix {

namespace {

constexpr std::array<const char*, 6> kHandshakeResults = {
    "accepted", "password_mismatch", "settings_unreadable", "timeout", "too_long", "closed"};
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
constexpr std::array<std::string_view, 1> kPutKinds = {"UPDATE_STATUS"};
constexpr std::array<std::int32_t, 9> kReplyCodes = {
    kReplyAccepted,         kReplySettingsUnreadable, kReplyPasswordMismatch,
    kReplyUnknownCommand,   kReplyDatabaseFailed,     kReplyUnknownKind,
    kReplyMissingParameter, kReplyServeFailed,        kReplyEmptyText};

// Request latencies from half a millisecond (a refused line) to the
// minutes a large record stream to a slow client may take.
const std::vector<double> kLatencyBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300};

double Seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

template <std::size_t N>
std::string_view Find(const std::array<std::string_view, N>& known, std::string_view text) {
  for (std::string_view k : known) {
    if (k == text) return k;
  }
  return {};
}

}  // namespace

ServerMetrics::ServerMetrics()
    : handshaking_(registry_.AddGauge("gravix_connections_open",
                                      "Open client connections by handshake state.",
                                      {{"state", "handshake"}})),
      authenticated_(registry_.AddGauge("gravix_connections_open",
                                        "Open client connections by handshake state.",
                                        {{"state", "authenticated"}})),
      requestLatency_(registry_.AddHistogram(
          "gravix_request_duration_seconds",
          "Time from a request line to the end of its answer, record streams included.",
          kLatencyBounds)),
      rowsStreamed_(registry_.AddCounter("gravix_streamed_rows_total",
                                         "Rows of record results sent to clients.")),
      bytesStreamed_(registry_.AddCounter("gravix_streamed_bytes_total",
                                          "Bytes of record results sent to clients.")),
      sectionWait_(registry_.AddCounter(
          "gravix_record_section_wait_seconds_total",
          "Time record requests waited for the record query section, summed.")),
      busyTimeouts_(registry_.AddCounter(
          "gravix_database_busy_timeouts_total",
          "Database operations that failed because the database stayed locked.")) {
  for (std::size_t i = 0; i < kHandshakeResults.size(); ++i) {
    handshakes_[i] = &registry_.AddCounter("gravix_handshakes_total", "Handshakes by result.",
                                           {{"result", kHandshakeResults[i]}});
  }
  for (std::size_t i = 0; i < kLimits.size(); ++i) {
    limits_[i] = &registry_.AddCounter("gravix_limit_hits_total",
                                       "Times a limit against hostile or broken clients acted.",
                                       {{"limit", kLimits[i]}});
  }
}

void ServerMetrics::HandshakeStarted() { handshaking_.Add(1); }

void ServerMetrics::HandshakeEnded(const void* connection, HandshakeResult result) {
  handshaking_.Add(-1);
  handshakes_[static_cast<std::size_t>(result)]->Add();
  if (result != HandshakeResult::kAccepted) return;
  MutexLock lock(connectionsMutex_);
  if (accepted_.insert(connection).second) authenticated_.Add(1);
}

void ServerMetrics::ConnectionEnded(const void* connection) {
  MutexLock lock(connectionsMutex_);
  if (accepted_.erase(connection) > 0) authenticated_.Add(-1);
}

std::string_view ServerMetrics::CommandLabel(std::string_view commandWord) {
  const std::string upper = AsciiUpperCase(std::string(commandWord));
  if (upper == "GET") return "GET";
  if (upper == "PUT") return "PUT";
  if (upper == "PASS") return "PASS";
  return "unknown";
}

std::string_view ServerMetrics::KindLabel(std::string_view commandLabel, std::string_view dbapi) {
  if (commandLabel != "GET" && commandLabel != "PUT") return "none";
  if (dbapi.empty()) return "none";
  const std::string upper = AsciiUpperCase(std::string(dbapi));
  const std::string_view known =
      commandLabel == "GET" ? Find(kGetKinds, upper) : Find(kPutKinds, upper);
  return known.empty() ? "other" : known;
}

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
  requestLatency_.Observe(Seconds(latency));
  const std::string_view command = CommandLabel(commandWord);
  auto key = std::make_tuple(std::string(command), std::string(KindLabel(command, dbapi)),
                             CodeLabel(code));
  Counter* counter = nullptr;
  {
    MutexLock lock(requestsMutex_);
    auto it = requests_.find(key);
    if (it == requests_.end()) {
      // The label sets are closed, so this map holds a few dozen series at
      // most.
      Counter& made = registry_.AddCounter(
          "gravix_requests_total", "Requests answered, by command, request kind and reply code.",
          {{"command", std::get<0>(key)}, {"kind", std::get<1>(key)}, {"code", std::get<2>(key)}});
      it = requests_.emplace(std::move(key), &made).first;
    }
    counter = it->second;
  }
  counter->Add();
}

void ServerMetrics::RecordsStreamed(std::uint64_t rows, std::uint64_t bytes) {
  rowsStreamed_.Add(static_cast<double>(rows));
  bytesStreamed_.Add(static_cast<double>(bytes));
}

void ServerMetrics::RecordSectionWaited(std::chrono::nanoseconds wait) {
  sectionWait_.Add(Seconds(wait));
}

void ServerMetrics::SqliteFailed(int code) {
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
