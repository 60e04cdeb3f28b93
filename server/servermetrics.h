// The service's own metrics: what its connections, requests, record streams
// and limits did, kept in a MetricsRegistry and rendered for the metrics
// endpoint. Every label takes its value from a closed set fixed here, never
// a text a client chose: a command, kind or reply code the service does not
// know is counted as "unknown" or "other".
//
// Beside them the figures an operator expects of any server: the build's
// version, the process's start time, memory, CPU time and descriptors (read
// from /proc by the caller's collect step before each rendering), the
// database file's size, whether the settings were read, the TLS
// certificate's expiry and the last reload's outcome.
//
// Threading: every method may be called from any thread at once. Counting
// takes no lock except where a series is made on first use (a reply code
// outside the known set) or a connection is remembered as authenticated;
// those take one short mutex. Every known series of requests exists, at 0,
// from construction on.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/posix/mutex.h"
#include "platform/posix/processfigures.h"
#include "server/metrics.h"

namespace gravix {

// How a handshake ended.
enum class HandshakeResult {
  kAccepted,            // the client is through (reply 0)
  kPasswordMismatch,    // wrong server password (-102)
  kSettingsUnreadable,  // every client is refused (-101)
  kTimedOut,            // the counted strings did not arrive in time
  kTooLong,             // a counted string was longer than allowed
  kClosed,              // the client left, or the connection failed
};

// The limits against hostile or broken clients, each counted when it acts.
enum class LimitHit {
  kGuessingDelay,         // a wrong password answered only after a delay
  kConnectionRefused,     // a connection closed at once at accept
  kCountedStringTimeout,  // a counted string not delivered in time
  kStatementInterrupted,  // a statement stopped after its time limit
  kHeapLimit,             // SQLite refused memory beyond the heap limit
};

// The listener a connection came in through.
enum class ListenerPort {
  kPlain,
  kTls,
};

class ServerMetrics {
 public:
  ServerMetrics();
  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // A connection was accepted and its handshake begins.
  void HandshakeStarted();
  // The handshake of `connection` ended with `result`; an accepted one is
  // counted as an open authenticated connection until ConnectionEnded.
  // Call once per HandshakeStarted. Takes the connections' mutex.
  void HandshakeEnded(const void* connection, HandshakeResult result) EXCLUDES(connectionsMutex_);
  // The connection's command loop ended. No effect for a connection that
  // was not accepted. Takes the connections' mutex.
  void ConnectionEnded(const void* connection) EXCLUDES(connectionsMutex_);

  // One request was answered. `commandWord` is the line's first word as
  // received, `dbapi` its DBAPI parameter; `code` is the reply code sent
  // (0 also for a request answered with data), nothing when the connection
  // ended before an answer. Takes the requests' mutex when the series is
  // new.
  void RequestAnswered(std::string_view commandWord, std::string_view dbapi,
                       std::optional<std::int32_t> code, std::chrono::nanoseconds latency)
      EXCLUDES(requestsMutex_);

  // Rows and bytes of a record stream that reached the connection.
  void RecordsStreamed(std::uint64_t rows, std::uint64_t bytes);
  // Time a record request waited for the record query section.
  void RecordSectionWaited(std::chrono::nanoseconds wait);
  // A database operation failed with SQLite result code `code`: a busy
  // database after the busy timeout, an interrupted statement and a refused
  // allocation are counted; other codes are not.
  void SqliteFailed(int code);
  void CountLimit(LimitHit limit);
  // A listener accepted a connection, before the limits decide on it.
  void ConnectionAccepted(ListenerPort port);

  // Whether the settings were read from the database (not defaults).
  void SetSettingsLoaded(bool loaded);
  // The expiry (notAfter, Unix seconds) of the TLS certificate in use;
  // nothing while the TLS port does not run.
  void SetTlsCertificateExpiry(std::optional<double> notAfter);
  // The outcome of a reload of the TLS certificate and key.
  void TlsReloaded(bool succeeded);
  // Figures taken at scrape time, by the caller's collect step before
  // Render: those of the process (an unset one is left out), and the
  // database file's size (left out when the file does not exist).
  void SetProcessFigures(const ProcessFigures& figures);
  void SetDatabaseSize(std::optional<double> bytes);

  // The exposition text of every metric.
  std::string Render() const { return registry_.Render(); }

  // Readings for the status page, any thread, no lock unless said: the
  // open connections in their handshake and authenticated, the times
  // `limit` acted, and the requests answered so far by (command, kind,
  // code) label, which takes the requests' mutex.
  double Handshaking() const { return handshaking_.Value(); }
  double Authenticated() const { return authenticated_.Value(); }
  // The expiry last published by SetTlsCertificateExpiry (seconds since the
  // Unix epoch); nothing while none is.
  std::optional<double> TlsCertificateExpiry() const {
    if (!tlsExpiry_.Present()) return std::nullopt;
    return tlsExpiry_.Value();
  }
  double LimitHits(LimitHit limit) const {
    return limits_[static_cast<std::size_t>(limit)]->Value();
  }
  std::map<std::tuple<std::string, std::string, std::string>, double> RequestCounts() const
      EXCLUDES(requestsMutex_);

  // The label `limit` is counted under ("guessing_delay", say).
  static std::string_view LimitLabel(LimitHit limit);
  // The labels a request is counted under, exposed for tests.
  static std::string_view CommandLabel(std::string_view commandWord);
  static std::string_view KindLabel(std::string_view commandLabel, std::string_view dbapi);
  static std::string CodeLabel(std::optional<std::int32_t> code);
  // Every command label, in the order their series are made.
  static const std::array<std::string_view, 4>& CommandLabels();

 private:
  MetricsRegistry registry_;
  Gauge& handshaking_;
  Gauge& authenticated_;
  Counter* handshakes_[6];
  Counter* limits_[5];
  // One per command label, in CommandLabels' order.
  Histogram* requestLatency_[4];
  Counter& rowsStreamed_;
  Counter& bytesStreamed_;
  Counter& sectionWait_;
  Counter& busyTimeouts_;
  Counter* accepted_[2];
  Gauge& settingsLoaded_;
  Gauge& tlsExpiry_;
  Gauge& tlsReloadSuccess_;
  Gauge& databaseSize_;
  Gauge& processStart_;
  Gauge& processResident_;
  Counter& processCpu_;
  Gauge& processOpenFds_;

  Mutex connectionsMutex_;
  std::set<const void*> authenticatedConnections_ GUARDED_BY(connectionsMutex_);
  mutable Mutex requestsMutex_;
  std::map<std::tuple<std::string, std::string, std::string>, Counter*> requests_
      GUARDED_BY(requestsMutex_);

  // The series of requests under `key` (command, kind, code), made when it
  // is new. REQUIRES the requests' mutex.
  Counter& RequestSeries(std::tuple<std::string, std::string, std::string> key)
      REQUIRES(requestsMutex_);
};

// Counts one handshake for its scope: started at construction, ended with
// the result last set (kClosed unless set) at destruction. Used on the
// connection's thread.
class HandshakeTally {
 public:
  HandshakeTally(ServerMetrics& metrics, const void* connection)
      : metrics_(metrics), connection_(connection) {
    metrics_.HandshakeStarted();
  }
  ~HandshakeTally() { metrics_.HandshakeEnded(connection_, result_); }
  HandshakeTally(const HandshakeTally&) = delete;
  HandshakeTally& operator=(const HandshakeTally&) = delete;

  void Set(HandshakeResult result) { result_ = result; }

 private:
  ServerMetrics& metrics_;
  const void* const connection_;
  HandshakeResult result_ = HandshakeResult::kClosed;
};

}  // namespace gravix
