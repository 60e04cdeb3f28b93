// The module's side of the metrics and health endpoint: starting it from
// the settings file, what /metrics reads at each scrape, what /healthz
// reports, and the figures of the status page.
#include <chrono>
#include <map>

#include "platform/posix/pathexists.h"
#include "platform/posix/processfigures.h"
#include "platform/posix/versionmarker.h"
#include "server/databasefilesize.h"
#include "server/gravix.h"

void TGravix::StartMetricsEndpoint() {
  const std::optional<gravix::MetricsConfig>& settings = DaemonSettings().metrics;
  if (!settings) return;
  gravix::MetricsEndpoint::Callbacks callbacks;
  callbacks.metrics = [this] { return ScrapeMetrics(); };
  callbacks.unhealthyReason = [this] { return UnhealthyReason(); };
  callbacks.statusPage = [this] { return gravix::RenderStatusPage(StatusFiguresNow()); };
  try {
    metricsEndpoint_ =
        std::make_unique<gravix::MetricsEndpoint>(settings->host, settings->port, callbacks);
  } catch (const std::exception& e) {
    // The plain service runs on without it.
    WriteEventLog(std::string("Metrics endpoint not started: ") + e.what(), 1);
  }
}

std::string TGravix::ScrapeMetrics() {
  metrics_.SetProcessFigures(gravix::ReadProcessFigures());
  const std::optional<std::uint64_t> size = gravix::DatabaseFileSize(fields_.DatabasePath);
  metrics_.SetDatabaseSize(size ? std::optional<double>(static_cast<double>(*size)) : std::nullopt);
  return metrics_.Render();
}

std::string TGravix::UnhealthyReason() const {
  if (!listening_) return "listener not running";
  if (fields_.SettingsLoadFailed) return "settings unreadable";
  if (!gravix::PathExists(fields_.DatabasePath)) return "database file missing";
  return {};
}

gravix::StatusFigures TGravix::StatusFiguresNow() const {
  using gravix::StatusFigures;
  StatusFigures f;
  f.version = GRAVIX_FILE_VERSION;
  f.now = std::chrono::system_clock::now();
  f.uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - created_);
  f.protocolPort = tcpServer_.DefaultPort;
  const std::optional<gravix::TlsConfig>& tls = DaemonSettings().tls;
  if (tls && tlsListening_) {
    f.tlsPort = tls->port;
    // The certificate in use, as the metrics publish it: after a reload,
    // the new one.
    if (const std::optional<double> notAfter = metrics_.TlsCertificateExpiry()) {
      f.tlsExpiry = std::chrono::system_clock::time_point(
          std::chrono::seconds(static_cast<std::int64_t>(*notAfter)));
    }
  }
  f.databasePath = fields_.DatabasePath;
  f.databaseBytes = gravix::DatabaseFileSize(fields_.DatabasePath);
  f.settings = fields_.SettingsLoadFailed ? StatusFigures::SettingsSource::kUnreadable
               : fields_.DefaultsUsed     ? StatusFigures::SettingsSource::kDefaults
                                          : StatusFigures::SettingsSource::kDatabase;
  f.connectionsHandshaking = static_cast<std::uint64_t>(metrics_.Handshaking());
  f.connectionsAuthenticated = static_cast<std::uint64_t>(metrics_.Authenticated());

  // The counters are kept by command, kind and reply code; the page sums
  // them by command. A reply code other than 0 is an error; a request whose
  // connection ended before the answer ("closed") is not.
  std::map<std::string, gravix::CommandRequests> byCommand;
  for (const auto& [labels, count] : metrics_.RequestCounts()) {
    const auto& [command, kind, code] = labels;
    gravix::CommandRequests& r = byCommand[command];
    r.command = command;
    r.requests += static_cast<std::uint64_t>(count);
    if (code != "0" && code != "closed") r.errors += static_cast<std::uint64_t>(count);
  }
  for (auto& [command, requests] : byCommand) f.requests.push_back(std::move(requests));

  for (gravix::LimitHit limit :
       {gravix::LimitHit::kGuessingDelay, gravix::LimitHit::kConnectionRefused,
        gravix::LimitHit::kCountedStringTimeout, gravix::LimitHit::kStatementInterrupted,
        gravix::LimitHit::kHeapLimit}) {
    f.limitHits.push_back({std::string(gravix::ServerMetrics::LimitLabel(limit)),
                           static_cast<std::uint64_t>(metrics_.LimitHits(limit))});
  }
  f.events = recentEvents_.NewestFirst();
  return f;
}
