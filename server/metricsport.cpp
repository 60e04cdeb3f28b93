// The module's side of the metrics and health endpoint: starting it from
// the settings file, what /metrics reads at each scrape, and what /healthz
// reports.
#include <filesystem>
#include <system_error>

#include "platform/posix/pathexists.h"
#include "platform/posix/processfigures.h"
#include "server/gravix.h"

void TGravix::StartMetricsEndpoint() {
  const std::optional<gravix::MetricsConfig>& settings = DaemonSettings().metrics;
  if (!settings) return;
  gravix::MetricsEndpoint::Callbacks callbacks;
  callbacks.metrics = [this] { return ScrapeMetrics(); };
  callbacks.unhealthyReason = [this] { return UnhealthyReason(); };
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
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(fields_.DatabasePath, error);
  metrics_.SetDatabaseSize(error ? std::nullopt : std::optional<double>(static_cast<double>(size)));
  return metrics_.Render();
}

std::string TGravix::UnhealthyReason() const {
  if (!listening_) return "listener not running";
  if (fields_.SettingsLoadFailed) return "settings unreadable";
  if (!gravix::PathExists(fields_.DatabasePath)) return "database file missing";
  return {};
}
