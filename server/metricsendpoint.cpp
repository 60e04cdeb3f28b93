// The metrics and health endpoint over libmicrohttpd.
#include "server/metricsendpoint.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace gravix {

// This is the deleter of daemon_. Stopping the daemon ends its polling thread and closes its
// connections.
void MetricsEndpoint::DaemonStop::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

// The library passes back, as a void*, the `this` given at start. These statics turn it into the
// endpoint and forward to its members, so the free callbacks below can reach them.
struct MetricsEndpointAccess {
  static MetricsEndpoint& Of(void* endpoint) { return *static_cast<MetricsEndpoint*>(endpoint); }
  static const MetricsEndpoint::Callbacks& CallbacksOf(void* endpoint) {
    return Of(endpoint).callbacks_;
  }
  static void Opened(void* endpoint, MHD_Connection* connection) {
    Of(endpoint).Opened(connection);
  }
  static void Closed(void* endpoint, MHD_Connection* connection) {
    Of(endpoint).Closed(connection);
  }
  static void HeadersComplete(void* endpoint, MHD_Connection* connection) {
    Of(endpoint).HeadersComplete(connection);
  }
  static void Answered(void* endpoint, MHD_Connection* connection) {
    Of(endpoint).Answered(connection);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks for requests past their time limit: a late
// request lasts at most this much beyond it.
constexpr std::chrono::milliseconds kWatchInterval{200};

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kStatusPageContentType = "text/html; charset=utf-8";

// MHD_RESPMEM_MUST_COPY copies the body, so the string may go away once this returns. Destroying
// the response after queueing drops only this function's reference. When no response can be made,
// MHD_NO makes the library close the connection.
MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body,
                  const char* contentType) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  // A 405 answer is sent with an Allow header naming the accepted methods.
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// Called by the library for each request; answers at once, since no
// path takes a body. A body a client sends anyway is never read: the
// library closes such a connection after the answer.
MHD_Result HandleRequest(void* endpoint, MHD_Connection* connection, const char* url,
                         const char* method, const char*, const char*, std::size_t*, void**) {
  // The headers are complete, so the deadline that ran since the connect or the last answer is
  // cancelled. Rendering time is not bounded by the watch.
  MetricsEndpointAccess::HeadersComplete(endpoint, connection);
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  const std::string path = url;
  const bool known = path == "/metrics" || path == "/healthz" || path == "/";
  // The path is checked before the method, so a POST to an unknown path gets 404, not 405.
  if (!known) return Answer(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain");
  if (!get && !head) {
    return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET is allowed\n", "text/plain");
  }
  const MetricsEndpoint::Callbacks& callbacks = MetricsEndpointAccess::CallbacksOf(endpoint);
  try {
    if (path == "/metrics") {
      return Answer(connection, MHD_HTTP_OK, callbacks.metrics(), kMetricsContentType);
    }
    if (path == "/") {
      return Answer(connection, MHD_HTTP_OK, callbacks.statusPage(), kStatusPageContentType);
    }
    const std::string reason = callbacks.unhealthyReason();
    // An empty reason means healthy. Any other text is returned with 503.
    if (reason.empty()) return Answer(connection, MHD_HTTP_OK, "ok\n", "text/plain");
    return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, reason + "\n", "text/plain");
  } catch (const std::exception&) {
    // Out of memory while rendering: the scrape fails, the service goes on.
    return Answer(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error\n", "text/plain");
  }
}

void NotifyConnection(void* endpoint, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
  // Every code other than STARTED is taken as the connection closing.
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    MetricsEndpointAccess::Opened(endpoint, connection);
  } else {
    MetricsEndpointAccess::Closed(endpoint, connection);
  }
}

void RequestCompleted(void* endpoint, MHD_Connection* connection, void**,
                      MHD_RequestTerminationCode) {
  // Each finished request restarts the deadline. An idle keep-alive connection, or one slow to
  // send its next headers, is cut after kRequestTimeLimit.
  MetricsEndpointAccess::Answered(endpoint, connection);
}

}  // namespace

void MetricsEndpoint::Opened(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  // Without its descriptor, the connection is not tracked, so the watch never cuts it. Only the
  // library's idle timeout applies.
  if (info == nullptr) return;
  MutexLock lock(mutex_);
  connections_[connection] = OpenConnection{info->connect_fd, Clock::now() + kRequestTimeLimit};
}

void MetricsEndpoint::Closed(MHD_Connection* connection) {
  MutexLock lock(mutex_);
  connections_.erase(connection);
}

void MetricsEndpoint::HeadersComplete(MHD_Connection* connection) {
  MutexLock lock(mutex_);
  if (auto it = connections_.find(connection); it != connections_.end()) {
    // With no deadline, the watch leaves the connection alone until Answered sets a new one.
    it->second.deadline.reset();
  }
}

void MetricsEndpoint::Answered(MHD_Connection* connection) {
  MutexLock lock(mutex_);
  if (auto it = connections_.find(connection); it != connections_.end()) {
    it->second.deadline = Clock::now() + kRequestTimeLimit;
  }
}

void MetricsEndpoint::Watch(std::stop_token stop) {
  std::mutex sleepMutex;
  std::condition_variable_any wake;
  std::unique_lock sleeping(sleepMutex);
  for (;;) {
    // The predicate is always false, so the wait ends only on the interval or on a stop request.
    // The stop token wakes it at once when the jthread is destroyed.
    wake.wait_for(sleeping, stop, kWatchInterval, [] { return false; });
    if (stop.stop_requested()) return;
    const Clock::time_point now = Clock::now();
    MutexLock lock(mutex_);
    for (auto& [connection, open] : connections_) {
      // `cut` keeps the same descriptor from being shut down twice. The entry itself stays until
      // Closed erases it.
      if (open.cut || !open.deadline || *open.deadline > now) continue;
      // The library sees the end of the stream and closes the connection
      // itself, freeing its slot.
      ::shutdown(open.fd, SHUT_RDWR);
      open.cut = true;
    }
  }
}

MetricsEndpoint::MetricsEndpoint(const std::string& host, std::uint16_t port, Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE asks for addresses meant for binding a listening socket.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(resolved));
  }
  // The address list is freed on every way out of the constructor, thrown errors included.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

  // With an internal polling thread, the callbacks above run on the library's thread, alongside
  // Watch, which is why connections_ is guarded by mutex_.
  unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD;
  // Only the first resolved address is used. An IPv6 one needs the IPv6 flag for the daemon to
  // accept it.
  if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
  // The port argument is ignored when an address is given; the address
  // carries it.
  daemon_.reset(MHD_start_daemon(
      flags, port, nullptr, nullptr, &HandleRequest, this, MHD_OPTION_SOCK_ADDR, found->ai_addr,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      kConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMemoryPerConnection, MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_NOTIFY_CONNECTION, &NotifyConnection, this, MHD_OPTION_NOTIFY_COMPLETED,
      &RequestCompleted, this, MHD_OPTION_END));
  if (!daemon_) {
    throw std::runtime_error("cannot listen on " + host + ":" + service + ": " +
                             std::strerror(errno));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
  // Asking for port 0 lets the kernel pick a port. The bound port is read back, falling back to
  // the requested one when the library cannot report it.
  port_ = info != nullptr ? info->port : port;
  // The watch starts only once the daemon is listening, so a throw above leaves no thread behind.
  watch_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

// The jthread member requests stop and joins on destruction, and daemon_'s deleter stops the
// library.
MetricsEndpoint::~MetricsEndpoint() = default;

}  // namespace gravix
