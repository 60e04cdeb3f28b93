// The service's TLS port: a second listener that serves the same protocol
// inside TLS, with the events and command handlers of the plain port, and
// the reload of its certificate and key.
#include <string>

#include "server/gravix.h"

namespace {

// The event log and the reload line name the port's state the same way.
std::string Off(const std::string& reason) { return "TLS port stays off: " + reason; }

}  // namespace

bool TGravix::StartTlsPort() {
  const std::optional<gravix::TlsConfig>& config = DaemonSettings().tls;
  if (!config) return false;
  std::string error;
  std::unique_ptr<gravix::TlsServerContext> context = gravix::TlsServerContext::Create(
      gravix::kTlsSessionContext, config->certificate, config->key, error);
  if (!context) {
    WriteEventLog(Off(error), 1);
    return false;
  }
  tlsContext_ = std::move(context);
  gravix::TlsServerContext* const tls = tlsContext_.get();
  tlsServer_.MakeTransport = [tls](int fd) { return tls->NewTransport(fd); };
  tlsServer_.DefaultPort = config->port;
  tlsServer_.ListenAddresses = config->listen;
  try {
    tlsServer_.Activate();
    ReportSkippedListeners(tlsServer_);
  } catch (const std::exception& e) {
    tlsServer_.Deactivate();
    if (const auto* bind = dynamic_cast<const gravix::BindFailed*>(&e)) ReportBindFailure(*bind);
    WriteEventLog(Off("could not listen on port " + std::to_string(config->port) + ": " + e.what()),
                  1);
    return false;
  }
  tlsListening_ = true;
  PublishCertificateExpiry();
  return true;
}

std::string TGravix::ServiceReload() {
  if (!startFailed_) CheckDatabaseWritable();
  const std::optional<gravix::TlsConfig>& config = DaemonSettings().tls;
  if (!config || startFailed_) return {};
  if (!tlsServer_.Active()) {
    // The pair was not usable at start (or the port was taken): it may be now.
    const bool started = StartTlsPort();
    metrics_.TlsReloaded(started);
    return started ? "TLS port " + std::to_string(config->port) + " started"
                   : "TLS port still off (see the event log)";
  }
  std::string error;
  if (!tlsContext_->Reload(config->certificate, config->key, error)) {
    metrics_.TlsReloaded(false);
    const std::string text =
        "TLS certificate not reloaded, the previous one stays in use: " + error;
    WriteEventLog(text, 1);
    return text;
  }
  metrics_.TlsReloaded(true);
  PublishCertificateExpiry();
  return "TLS certificate and key reloaded";
}

void TGravix::PublishCertificateExpiry() {
  const std::optional<std::int64_t> notAfter = tlsContext_->CertificateNotAfter();
  metrics_.SetTlsCertificateExpiry(notAfter ? std::optional<double>(static_cast<double>(*notAfter))
                                            : std::nullopt);
}
