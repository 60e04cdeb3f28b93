// The module's side of the metrics and health endpoint: starting it from
// the settings file, and what /healthz reports.
#include "platform/posix/pathexists.h"
#include "server/gravix.h"

void TGravix::StartMetricsEndpoint() {
  const std::optional<gravix::MetricsConfig>& settings = DaemonSettings().metrics;
  if (!settings) return;
  gravix::MetricsEndpoint::Callbacks callbacks;
  callbacks.metrics = [this] { return metrics_.Render(); };
  callbacks.unhealthyReason = [this] { return UnhealthyReason(); };
  try {
    metricsEndpoint_ =
        std::make_unique<gravix::MetricsEndpoint>(settings->host, settings->port, callbacks);
  } catch (const std::exception& e) {
    // The plain service runs on without it.
    WriteEventLog(std::string("Metrics endpoint not started: ") + e.what(), 1);
  }
}

std::string TGravix::UnhealthyReason() const {
  if (!listening_) return "listener not running";
  if (fields_.SettingsLoadFailed) return "settings unreadable";
  if (!gravix::PathExists(fields_.DatabasePath)) return "database file missing";
  return {};
}
