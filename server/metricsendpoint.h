// The HTTP endpoint an administrator's monitoring scrapes: "GET /metrics"
// answers the metrics in the Prometheus text format, "GET /healthz" 200 or
// 503 with one short line. Every other path is 404, every other method 405.
//
// Built on libmicrohttpd: a small, long-maintained HTTP server library
// packaged by Debian that already bounds what a client may cost (connection
// count, connections per address, idle time, memory per connection) and
// parses HTTP carefully, so no hand-written request parser faces the
// network. One internal thread serves every connection; the answers are
// short.
//
// Threading: the callbacks run on the endpoint's thread, one at a time; they
// must be safe against the service's other threads. The destructor stops
// the thread and waits for it; the callbacks are not called afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace gravix {

class MetricsEndpoint {
 public:
  struct Callbacks {
    // The body of /metrics.
    std::function<std::string()> metrics;
    // Why the service is unhealthy, as one short line without line feed;
    // empty when it is healthy.
    std::function<std::string()> unhealthyReason;
  };

  // The bounds on what clients of the endpoint may cost.
  static constexpr unsigned kConnectionLimit = 16;
  static constexpr unsigned kConnectionsPerAddress = 8;
  static constexpr unsigned kIdleTimeoutSeconds = 10;
  static constexpr std::size_t kMemoryPerConnection = 32 * 1024;

  // Listens on `host` (a numeric IPv4 or IPv6 address, or a name that
  // resolves to one) and `port` and starts serving. Throws
  // std::runtime_error with the reason when the address does not resolve or
  // cannot be bound.
  MetricsEndpoint(const std::string& host, std::uint16_t port, Callbacks callbacks);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // The port it listens on (the one bound when `port` was 0).
  std::uint16_t Port() const { return port_; }

 private:
  struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const;
  };

  const Callbacks callbacks_;
  std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
  std::uint16_t port_ = 0;

  friend struct MetricsEndpointAccess;
};

}  // namespace gravix
