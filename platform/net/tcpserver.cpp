#include "platform/net/tcpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/net/netaddress.h"
#include "platform/posix/asciicase.h"

namespace gravix {
namespace {

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The default listeners: every IPv4 address, and every IPv6 address where
// the host has IPv6.
constexpr const char* kAnyIpv4 = "0.0.0.0";
constexpr const char* kAnyIpv6 = "::";

}  // namespace

std::vector<std::string> SplitParams(std::string_view text) {
  std::vector<std::string> params;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t blank = text.find(' ', pos);
    if (blank == std::string_view::npos) blank = text.size();
    if (blank > pos) params.emplace_back(text.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return params;
}

std::string ParamValue(const std::vector<std::string>& params, std::string_view name) {
  for (const std::string& param : params) {
    const std::size_t eq = param.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsIgnoringAsciiCase(std::string_view(param).substr(0, eq), name)) {
      return param.substr(eq + 1);
    }
  }
  return std::string();
}

bool MatchCommand(std::string_view line, std::string_view command, std::string_view* paramText) {
  if (line.size() < command.size()) return false;
  if (!EqualsIgnoringAsciiCase(line.substr(0, command.size()), command)) return false;
  if (line.size() == command.size()) {
    if (paramText != nullptr) *paramText = std::string_view();
    return true;
  }
  if (line[command.size()] != ' ') return false;
  if (paramText != nullptr) *paramText = line.substr(command.size() + 1);
  return true;
}

TcpConnection::TcpConnection(int fd, std::string peerIp, std::uint16_t peerPort,
                             std::unique_ptr<Transport> transport)
    : fd_(fd),
      peerIp_(std::move(peerIp)),
      peerPort_(peerPort),
      transport_(transport ? std::move(transport) : std::make_unique<PlainTransport>(fd)),
      reader_(*this) {}

TcpConnection::~TcpConnection() {
  // The ticket's owner must not shut down a descriptor that is closed below
  // and may be reused; the ticket itself goes after the close.
  if (ticket_) ticket_->Unbind();
  transport_.reset();  // may still refer to the descriptor
  if (fd_ >= 0) ::close(fd_);
}

bool TcpConnection::Connected() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return open_;
}

void TcpConnection::Disconnect() { Shutdown(/*byServer=*/false, "disconnected"); }

void TcpConnection::Shutdown(bool byServer, std::string_view reason) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  open_ = false;
  if (byServer) stopping_ = true;
  if (closeReason_.empty()) closeReason_ = reason;
  ::shutdown(fd_, SHUT_RDWR);
}

bool TcpConnection::ClosedByServer() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return stopping_;
}

void TcpConnection::MarkEstablished() {
  if (ticket_) ticket_->Established();
}

bool TcpConnection::Pause(std::chrono::milliseconds pause) {
  const Clock::time_point deadline = Clock::now() + pause;
  for (;;) {
    if (!Connected()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    // Only a hang-up ends the wait early: POLLHUP once the socket is shut
    // down in both directions (a stop, Disconnect()), POLLRDHUP when the peer
    // closed, if only its sending side. Bytes that arrive do not wake it.
    // A peer that half-closes must not cut its own pause short and still
    // get what follows it.
    pollfd p{fd_, POLLRDHUP, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60 * 60 * 1000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc != 0) return false;
  }
}

void TcpConnection::SetReadTimeLimit(std::chrono::milliseconds limit) {
  readDeadline_ = Clock::now() + limit;
}

void TcpConnection::ClearReadTimeLimit() { readDeadline_.reset(); }

void TcpConnection::SetSendStallLimit(std::chrono::milliseconds stall) { sendStall_ = stall; }

void TcpConnection::SetSendTimeLimit(std::chrono::milliseconds limit) {
  sendDeadline_ = Clock::now() + limit;
}

void TcpConnection::ClearSendTimeLimit() { sendDeadline_.reset(); }

void TcpConnection::FailClosed(const std::string& what) {
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (stopping_) throw SocketError("Connection closed by the server.");
    reason = closeReason_;
  }
  if (what.empty()) {
    // A use of a connection that was closed earlier says why it was closed.
    throw SocketError(reason.empty() ? "Not connected." : "Not connected: " + reason);
  }
  throw SocketError(what);
}

bool TcpConnection::WaitReady(short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Round up so that the wait does not end just short of the deadline.
      timeout = static_cast<int>(std::min<long long>(left + 1, 60 * 60 * 1000));
    }
    pollfd p{fd_, events, 0};
    const int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let the socket call report it
  }
}

void TcpConnection::FailTimedOut(const char* text) {
  Shutdown(false, text);
  throw SocketTimeout(text);
}

std::size_t TcpConnection::Read(char* buffer, std::size_t capacity) {
  if (!Connected()) FailClosed();
  for (;;) {
    // A limit that has run out fails the read even when bytes are waiting.
    if (readDeadline_ && Clock::now() >= *readDeadline_) FailTimedOut("Read timed out.");
    const TransportResult result = transport_->Receive(buffer, capacity);
    switch (result.status) {
      case TransportResult::Status::kDone:
        if (result.bytes > 0) return result.bytes;
        continue;
      case TransportResult::Status::kWantRead:
      case TransportResult::Status::kWantWrite: {
        const short events = result.status == TransportResult::Status::kWantRead ? POLLIN : POLLOUT;
        if (!WaitReady(events, readDeadline_)) FailTimedOut("Read timed out.");
        continue;
      }
      case TransportResult::Status::kClosed: {
        {
          std::lock_guard<std::mutex> lock(stateMutex_);
          if (!stopping_) {
            open_ = false;
            if (closeReason_.empty()) closeReason_ = "the peer closed the connection.";
            ::shutdown(fd_, SHUT_RDWR);
            return 0;
          }
        }
        FailClosed();
      }
      case TransportResult::Status::kFailed:
        Shutdown(false, result.error);
        FailClosed(result.error);
    }
  }
}

void TcpConnection::Write(std::string_view bytes) {
  if (!Connected()) FailClosed();
  while (!bytes.empty()) {
    if (sendDeadline_ && Clock::now() >= *sendDeadline_) {
      FailTimedOut("Write timed out: the data was not sent in time.");
    }
    const TransportResult result = transport_->Send(bytes.data(), bytes.size());
    if (result.status == TransportResult::Status::kDone) {
      bytes.remove_prefix(result.bytes);
      continue;
    }
    if (result.status == TransportResult::Status::kFailed ||
        result.status == TransportResult::Status::kClosed) {
      FailSend(result);
    }
    std::optional<Clock::time_point> deadline = sendDeadline_;
    bool stallFirst = false;
    if (sendStall_.count() > 0) {
      const Clock::time_point stall = Clock::now() + sendStall_;
      if (!deadline || stall < *deadline) {
        deadline = stall;
        stallFirst = true;
      }
    }
    const short events = result.status == TransportResult::Status::kWantRead ? POLLIN : POLLOUT;
    if (!WaitReady(events, deadline)) {
      FailTimedOut(stallFirst ? "Write timed out: the peer stopped reading."
                              : "Write timed out: the data was not sent in time.");
    }
  }
}

std::size_t TcpConnection::TryWrite(std::string_view bytes) {
  if (!Connected()) FailClosed();
  if (sendDeadline_ && Clock::now() >= *sendDeadline_) {
    FailTimedOut("Write timed out: the data was not sent in time.");
  }
  if (bytes.empty() || !transport_->SendMayBeLeft()) return 0;
  const TransportResult result = transport_->Send(bytes.data(), bytes.size());
  switch (result.status) {
    case TransportResult::Status::kDone:
      return result.bytes;
    case TransportResult::Status::kWantRead:
    case TransportResult::Status::kWantWrite:
      return 0;
    case TransportResult::Status::kClosed:
    case TransportResult::Status::kFailed:
      break;
  }
  FailSend(result);
}

void TcpConnection::FailSend(const TransportResult& result) {
  const std::string text = result.error.empty()
                               ? "Socket error on write: the peer closed the connection."
                               : result.error;
  Shutdown(false, text);
  FailClosed(text);
}

TcpServer::~TcpServer() {
  try {
    Deactivate();
  } catch (const NetError&) {
    // Threads that outlived the wait are waited for below.
  }
  std::unique_lock<std::mutex> lock(mutex_);
  slotFinished_.wait(lock, [this] {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.finished; });
  });
  ReapFinishedLocked();
  // threads_ ends and joins the threads as it goes.
}

void TcpServer::AddCommandHandler(std::string command, CommandEvent event) {
  handlers_.push_back(Handler{std::move(command), std::move(event)});
}

UniqueFd TcpServer::OpenListener(const std::string& address, bool optional) {
  const auto port = static_cast<std::uint16_t>(DefaultPort);
  const std::string where = HostPortText(address, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &raw);
  if (rc != 0) {
    throw BindFailed(where + ": not a numeric address (" + ::gai_strerror(rc) + ")");
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  UniqueFd fd(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    const int error = errno;
    if (optional && error == EAFNOSUPPORT) {
      skipped_.push_back(where + ": " + std::strerror(error));
      return UniqueFd();
    }
    throw SocketError(ErrnoText("Could not create socket", error));
  }
  // Lets a restarted service bind while old connections linger in TIME_WAIT;
  // a port with a live listener still refuses the bind.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPv4 clients belong to the IPv4 listener; without this the IPv6 one
  // would take them as mapped addresses and the two could not share a port.
  if (list->ai_family == AF_INET6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (::bind(fd.get(), list->ai_addr, list->ai_addrlen) != 0) {
    const int error = errno;
    if (optional && error == EADDRNOTAVAIL) {
      skipped_.push_back(where + ": " + std::strerror(error));
      return UniqueFd();
    }
    throw BindFailed(where + ": " + std::strerror(error));
  }
  if (::listen(fd.get(), kListenBacklog) != 0) {
    const int error = errno;
    if (error == EADDRINUSE) throw BindFailed(where + ": " + std::strerror(error));
    throw SocketError(ErrnoText("Could not listen", error));
  }
  return fd;
}

void TcpServer::Activate() {
  if (active_) return;
  if (DefaultPort < 1 || DefaultPort > 65535) {
    throw BindFailed("port " + std::to_string(DefaultPort) + ": not a port number (1-65535)");
  }
  skipped_.clear();
  std::vector<UniqueFd> fds;
  if (ListenAddresses.empty()) {
    fds.push_back(OpenListener(kAnyIpv4, /*optional=*/false));
    UniqueFd v6 = OpenListener(kAnyIpv6, /*optional=*/true);
    if (v6.get() >= 0) fds.push_back(std::move(v6));
  } else {
    for (const std::string& address : ListenAddresses) {
      fds.push_back(OpenListener(address, /*optional=*/false));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  threads_.KeepIdleThreads(true);
  for (UniqueFd& fd : fds) {
    auto listener = std::make_unique<Listener>();
    listener->fd = std::move(fd);
    listener->spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    listeners_.push_back(std::move(listener));
  }
  try {
    for (const std::unique_ptr<Listener>& listener : listeners_) {
      listener->thread = std::thread(&TcpServer::ListenLoop, this, std::ref(*listener));
    }
  } catch (const std::system_error& e) {
    StopListeners();
    throw SocketError(std::string("Could not start the listener thread: ") + e.what());
  }
  active_ = true;
}

void TcpServer::Deactivate() {
  if (!active_) return;
  active_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // Threads waiting for a next connection end now, and the others with
  // their connections.
  threads_.KeepIdleThreads(false);
  StopListeners();

  std::unique_lock<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) {
    if (!slot.finished) slot.connection->Shutdown(/*byServer=*/true, "the server stopped.");
  }
  const bool allEnded = slotFinished_.wait_for(lock, kTerminateWaitTime, [this] {
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.finished; });
  });
  ReapFinishedLocked();
  if (!allEnded) throw ThreadStopTimeout();
}

void TcpServer::StopListeners() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // Shutting a listening socket down wakes a thread blocked in accept().
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    ::shutdown(listener->fd.get(), SHUT_RDWR);
  }
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    if (listener->thread.joinable()) listener->thread.join();
  }
  listeners_.clear();
}

void TcpServer::ReapFinishedLocked() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->finished) {
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpServer::ListenLoop(Listener& listener) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    int fd =
        ::accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
      ReportDescriptorsExhausted(errno);
      const bool hadSpare = listener.spareFd.get() >= 0;
      fd = AcceptInPlaceOfSpare(listener, peer, peerLength);
      if (fd < 0) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_) return;
        }
        // Without a spare descriptor, give connections time to end instead
        // of spinning on the same failure.
        if (!hadSpare) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
    }
    if (fd < 0) {
      const int error = errno;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      if (error == EINTR || error == ECONNABORTED) continue;
      if (OnListenException) {
        try {
          OnListenException(SocketError(ErrnoText("Accept failed", error)));
        } catch (...) {
          // A failing event must not end the listener.
        }
      }
      // Out of descriptors or memory: give connections time to end instead
      // of spinning on the same failure.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string ip = AddressText(peer);
    const std::uint16_t peerPort =
        ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(peer).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    std::unique_ptr<AdmissionTicket> ticket;
    if (OnAdmit) {
      try {
        ticket = OnAdmit(ip);
      } catch (const std::exception& e) {
        if (OnListenException) {
          try {
            OnListenException(NetError(e.what()));
          } catch (...) {
            // A failing event must not end the listener.
          }
        }
      }
      if (!ticket) {
        ::close(fd);
        continue;
      }
    }
    std::unique_ptr<Transport> transport;
    if (MakeTransport) {
      try {
        transport = MakeTransport(fd);
      } catch (const std::exception& e) {
        ::close(fd);
        if (OnListenException) {
          try {
            OnListenException(NetError(e.what()));
          } catch (...) {
            // A failing event must not end the listener.
          }
        }
        continue;
      }
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ReapFinishedLocked();
    Slot& slot = slots_.emplace_back();
    slot.connection = std::make_unique<TcpConnection>(fd, ip, peerPort, std::move(transport));
    slot.connection->ticket_ = std::move(ticket);
    if (slot.connection->ticket_) {
      TcpConnection* connection = slot.connection.get();
      slot.connection->ticket_->Bind([connection] {
        connection->Shutdown(/*byServer=*/false, "closed to make room for another connection.");
      });
    }
    try {
      // The thread marks its slot finished under mutex_, which is held
      // here, so the slot stays until this call has returned.
      threads_.Start([this, &slot] { ServeConnection(&slot); });
    } catch (const std::system_error& e) {
      slots_.pop_back();
      if (OnListenException) {
        try {
          OnListenException(
              NetError(std::string("Could not start a connection thread: ") + e.what()));
        } catch (...) {
          // As above.
        }
      }
    }
  }
}

int TcpServer::AcceptInPlaceOfSpare(Listener& listener, sockaddr_storage& peer,
                                    socklen_t& peerLength) {
  if (listener.spareFd.get() < 0) {
    listener.spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return -1;
  }
  listener.spareFd.Reset();
  // Blocks until a connection comes (or the stop), as the accept before.
  int fd =
      ::accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  listener.spareFd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (fd >= 0 && listener.spareFd.get() < 0) {
    // Still no descriptor to spare: refused, as one beyond the cap is.
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void TcpServer::ReportDescriptorsExhausted(int error) {
  try {
    if (OnDescriptorsExhausted) {
      OnDescriptorsExhausted(error);
    } else if (OnListenException) {
      OnListenException(SocketError(ErrnoText("Accept failed", error)));
    }
  } catch (...) {
    // A failing event must not end the listener.
  }
}

void TcpServer::ServeConnection(Slot* slot) {
  TcpConnection& connection = *slot->connection;
  bool connected = false;
  try {
    if (OnConnect) OnConnect(connection);
    connected = true;
  } catch (...) {
    // A failed connect event ends the connection without further events.
  }
  if (connected) {
    CommandLoop(connection);
    try {
      if (OnDisconnect) OnDisconnect(connection);
    } catch (...) {
      // Nothing is left to report it to; the connection ends either way.
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slot->connection.reset();  // closes the descriptor now that no one uses it
  slot->finished = true;
  slotFinished_.notify_all();
}

void TcpServer::CommandLoop(TcpConnection& connection) {
  auto report = [&](const std::exception& e) {
    try {
      if (OnException) OnException(connection, e);
    } catch (...) {
      // The exception event must not take the thread down.
    }
  };
  bool reported = false;  // the last round ended in a reported error
  for (;;) {
    if (!connection.Connected()) {
      // A stop that finds the connection between two commands ends it as
      // surely as one that wakes a blocked read; both are reported.
      if (!reported && connection.ClosedByServer()) {
        report(SocketError("Connection closed by the server."));
      }
      break;
    }
    reported = false;
    try {
      const std::string line = connection.ReadLn(MaxLineLength);
      if (!line.empty()) Dispatch(connection, line);
    } catch (const SocketError& e) {
      report(e);  // the loop goes on only while the connection is open
      reported = true;
    } catch (const std::exception& e) {
      report(e);
      reported = true;
      connection.Disconnect();
    } catch (...) {
      report(NetError("Unknown error."));
      reported = true;
      connection.Disconnect();
    }
  }
}

void TcpServer::Dispatch(TcpConnection& connection, const std::string& line) {
  for (Handler& handler : handlers_) {
    std::string_view paramText;
    if (MatchCommand(line, handler.command, &paramText)) {
      TcpCommand command{line, SplitParams(paramText), connection};
      handler.event(command);
      return;
    }
  }
  if (OnNoCommandHandler) OnNoCommandHandler(connection, line);
}

}  // namespace gravix
