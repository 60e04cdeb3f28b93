// The HTTP endpoint an administrator's monitoring scrapes: "GET /metrics"
// answers the metrics in the Prometheus text format, "GET /healthz" 200 or
// 503 with one short line, and "GET /" the status page, an HTML page for an
// administrator's browser. Every other path is 404, every other method 405.
//
// Built on libmicrohttpd: a small, long-maintained HTTP server library
// packaged by Debian that already bounds what a client may cost (connection
// count, connections per address, idle time, memory per connection) and
// parses HTTP carefully, so no hand-written request parser faces the
// network. One internal thread serves every connection; the answers are
// short. The library only bounds idle time, so a watch thread of our own
// bounds the time a request may take to arrive: a client dripping a byte now
// and then cannot hold a connection slot for long.
//
// Threading: the callbacks run on the endpoint's thread, one at a time; they
// must be safe against the service's other threads. The destructor stops
// both threads and waits for them; the callbacks are not called afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/posix/mutex.h"

struct MHD_Connection;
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
    // The HTML document of "/".
    std::function<std::string()> statusPage;
  };

  // The bounds on what clients of the endpoint may cost.
  static constexpr unsigned kConnectionLimit = 16;
  static constexpr unsigned kConnectionsPerAddress = 8;
  static constexpr unsigned kIdleTimeoutSeconds = 10;
  static constexpr std::size_t kMemoryPerConnection = 32 * 1024;
  // A request's headers must be complete within this time of the moment its
  // connection began to wait for it (the accept, or the end of the answer
  // before it); otherwise the connection is closed without an answer.
  static constexpr std::chrono::seconds kRequestTimeLimit{5};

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
  // A connection from its accept until the library closes it.
  struct OpenConnection {
    int fd = -1;
    // When the headers of the request it waits for must be complete;
    // nothing while a request is being answered.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Shut down by the watch; the library closes it on its next round.
    bool cut = false;
  };

  // From the library's callbacks, on the endpoint's thread. Each takes the
  // lock briefly.
  void Opened(MHD_Connection* connection) EXCLUDES(mutex_);
  void Closed(MHD_Connection* connection) EXCLUDES(mutex_);
  void HeadersComplete(MHD_Connection* connection) EXCLUDES(mutex_);
  void Answered(MHD_Connection* connection) EXCLUDES(mutex_);
  // The watch thread's loop: shuts down every connection past its deadline
  // until `stop` is requested. Takes the lock for each round.
  void Watch(std::stop_token stop) EXCLUDES(mutex_);

  const Callbacks callbacks_;
  // The library calls Closed before it closes the socket, and Closed takes
  // this lock: the watch, holding it, never shuts down a descriptor that
  // was closed and reused.
  Mutex mutex_;
  std::map<MHD_Connection*, OpenConnection> connections_ GUARDED_BY(mutex_);
  std::unique_ptr<MHD_Daemon, DaemonStop> daemon_;
  std::uint16_t port_ = 0;
  // Declared last: stopped before the library's thread.
  std::jthread watch_;

  friend struct MetricsEndpointAccess;
};

}  // namespace gravix
