/*
 * Connects a TCP socket under one overall deadline, trying each resolved address in turn, then
 * moves bytes through it, either raw or through a TLS transport once StartTls has run. Descriptors
 * are non-blocking: each read or write loop retries on EINTR, waits with poll when the call would
 * block, and maps time-outs, closes and other errors to TransportError kinds. ReadExact hands out
 * bytes from an internal buffer first and refills it in large pieces; buffer_begin_ and
 * buffer_end_ mark the unread part. StartTls must follow Connect, and after it WriteAll and
 * ReadExact go through the TLS helpers.
 */
#include "client/clientsocket.h"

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
#include <memory>
#include <utility>

#include "client/clienterror.h"
#include "client/clienttls.h"
#include "platform/net/netaddress.h"
#include "platform/net/tlstransport.h"
#include "platform/posix/uniquefd.h"

namespace gravix {
namespace {

// Size of each refill read; a request for at least the buffer's size skips the buffer entirely.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Turns the time left into a poll timeout: 0 once the deadline has passed, so poll returns at
// once, and capped at 10^9 ms so the int cannot overflow; a deadline 2.5 s away gives 2500.
int RemainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 1000 * 1000 * 1000) return 1000 * 1000 * 1000;
  return static_cast<int>(left.count());
}

// Lets unique_ptr free the getaddrinfo list on every exit, including the throw after every address
// fails.
struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Tries one address; returns the connected descriptor or -1 with `error` set.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, std::string& error) {
  // The socket is non-blocking from the start so that connect can be bounded by poll; UniqueFd
  // closes it on each failing return.
  UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       address.ai_protocol));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int rc;
  do {
    rc = ::connect(fd.get(), address.ai_addr, address.ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  // EINPROGRESS is the normal answer of a non-blocking connect; any other error fails this address
  // at once.
  if (rc != 0 && errno != EINPROGRESS) {
    error = std::strerror(errno);
    return -1;
  }
  if (rc != 0) {
    // Writable means the attempt has finished, either way; SO_ERROR below tells success from
    // failure.
    pollfd p{fd.get(), POLLOUT, 0};
    for (;;) {
      // Each wait uses what is left of the shared deadline, so all addresses together stay within
      // the timeout.
      int ready = ::poll(&p, 1, RemainingMillis(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = std::strerror(errno);
        return -1;
      }
      if (ready == 0) {
        error = "timed out";
        return -1;
      }
      break;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    // If getsockopt itself fails, its errno is reported as the connection's error.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) so_error = errno;
    // A reset (not a refusal) means the connection was made and ended at
    // once, as a server at its connection limit does: the handshake's first
    // read or write reports it as the close it is.
    if (so_error != 0 && so_error != ECONNRESET) {
      error = std::strerror(so_error);
      return -1;
    }
  }
  // Command lines are small and each waits for its answer; do not let Nagle
  // hold them back.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Ownership passes to the caller; UniqueFd no longer closes the descriptor.
  return fd.release();
}

}  // namespace

ClientSocket ClientSocket::Connect(const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds timeout) {
  // One deadline covers every address tried, not each one separately.
  const auto deadline = Clock::now() + timeout;
  const std::string where = HostPortText(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is the port's digits, so no service-name lookup is done.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  if (rc != 0) {
    throw TransportError(TransportFailure::kUnreachable,
                         "cannot resolve " + host + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  // Keeps the last address's failure for the message; it stays "no address" only when the list is
  // empty.
  std::string error = "no address";
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    int fd = ConnectOne(*a, deadline, error);
    if (fd >= 0) return ClientSocket(fd);
    // With the deadline spent, later addresses could only time out at once, so the loop stops.
    if (RemainingMillis(deadline) == 0) break;
  }
  throw TransportError(TransportFailure::kUnreachable, "cannot connect to " + where + ": " + error);
}

// The moved-from object is left with fd -1 and an empty read window, so its destructor closes
// nothing.
ClientSocket::ClientSocket(ClientSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tls_(std::move(other.tls_)),
      io_timeout_(other.io_timeout_),
      buffer_(std::move(other.buffer_)),
      buffer_begin_(std::exchange(other.buffer_begin_, 0)),
      buffer_end_(std::exchange(other.buffer_end_, 0)) {}

ClientSocket& ClientSocket::operator=(ClientSocket&& other) noexcept {
  if (this != &other) {
    // Releases this object's own connection before taking over the other's.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
    io_timeout_ = other.io_timeout_;
    buffer_ = std::move(other.buffer_);
    buffer_begin_ = std::exchange(other.buffer_begin_, 0);
    buffer_end_ = std::exchange(other.buffer_end_, 0);
  }
  return *this;
}

ClientSocket::~ClientSocket() { Close(); }

void ClientSocket::StartTls(ClientTls& tls, const std::string& host,
                            std::chrono::milliseconds timeout) {
  if (fd_ < 0) throw TransportError(TransportFailure::kClosed, "the connection is closed");
  // The transport works on fd_ without owning it; any earlier transport is replaced.
  tls_ = tls.Connect(fd_, host, timeout);
}

void ClientSocket::Close() {
  // The TLS transport is dropped even when the descriptor is already closed, and always before the
  // descriptor is closed.
  tls_.reset();
  // Already closed: nothing more to release, which makes repeated calls harmless.
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  // Unread buffered bytes go with the connection.
  buffer_begin_ = buffer_end_ = 0;
}

// EINTR polls again with the time then left; any other poll failure throws kIo.
bool ClientSocket::WaitFor(short events, Clock::time_point deadline) {
  pollfd p{fd_, events, 0};
  for (;;) {
    int ready = ::poll(&p, 1, RemainingMillis(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) {
      throw TransportError(TransportFailure::kIo,
                           std::string("poll failed: ") + std::strerror(errno));
    }
  }
}

void ClientSocket::WriteAll(std::string_view bytes) {
  if (fd_ < 0) throw TransportError(TransportFailure::kClosed, "the connection is closed");
  // Once TLS is on, every write goes through tls_ rather than raw send.
  if (tls_) return TlsWriteAll(bytes);
  // The deadline covers the whole call, not each send.
  const auto deadline = Clock::now() + io_timeout_;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Send buffer full: wait for room until the deadline, then retry.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(POLLOUT, deadline)) {
        throw TransportError(TransportFailure::kTimedOut,
                             "the server does not take data (time limit)");
      }
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      throw TransportError(TransportFailure::kClosed, "the server closed the connection");
    }
    throw TransportError(TransportFailure::kIo,
                         std::string("send failed: ") + std::strerror(errno));
  }
}

void ClientSocket::ReadExact(char* out, std::size_t size) {
  if (fd_ < 0) throw TransportError(TransportFailure::kClosed, "the connection is closed");
  const auto deadline = Clock::now() + io_timeout_;
  // The buffer is sized on the first read.
  if (buffer_.size() < kReceiveBufferSize) buffer_.resize(kReceiveBufferSize);
  while (size > 0) {
    // Buffered bytes are handed out first; with 100 buffered and size 30, 30 are copied and
    // buffer_begin_ moves to 30.
    if (buffer_begin_ < buffer_end_) {
      std::size_t take = std::min(size, buffer_end_ - buffer_begin_);
      std::memcpy(out, buffer_.data() + buffer_begin_, take);
      buffer_begin_ += take;
      out += take;
      size -= take;
      continue;
    }
    // Buffer used up: rewind the window so the refill starts at its front.
    buffer_begin_ = buffer_end_ = 0;
    // Large reads go straight into the caller's memory.
    char* target = size >= buffer_.size() ? out : buffer_.data();
    // A direct read gets exactly the remaining size as room, so nothing past the caller's request
    // is read. Size 70000 reads into out with room 70000; size 100 reads up to 65536 into the
    // buffer and copies 100 on the next pass.
    std::size_t room = size >= buffer_.size() ? size : buffer_.size();
    if (tls_) {
      // TlsReceive returns at least one byte or throws, so there is no zero case here.
      const std::size_t got = TlsReceive(target, room, deadline);
      if (target == out) {
        out += got;
        size -= got;
      } else {
        // Only the window end is set; the next pass copies from the buffer.
        buffer_end_ = got;
      }
      continue;
    }
    ssize_t n = ::recv(fd_, target, room, 0);
    if (n > 0) {
      if (target == out) {
        out += n;
        size -= static_cast<std::size_t>(n);
      } else {
        buffer_end_ = static_cast<std::size_t>(n);
      }
      continue;
    }
    // recv returning 0 means the peer closed before all requested bytes arrived.
    if (n == 0) throw TransportError(TransportFailure::kClosed, "the server closed the connection");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN, deadline)) {
        throw TransportError(TransportFailure::kTimedOut, "the server did not answer in time");
      }
      continue;
    }
    if (errno == ECONNRESET) {
      throw TransportError(TransportFailure::kClosed, "the server reset the connection");
    }
    throw TransportError(TransportFailure::kIo,
                         std::string("recv failed: ") + std::strerror(errno));
  }
}

void ClientSocket::TlsWriteAll(std::string_view bytes) {
  const auto deadline = Clock::now() + io_timeout_;
  while (!bytes.empty()) {
    // A kDone result may cover fewer bytes than given; the loop sends the rest.
    const TransportResult result = tls_->Send(bytes.data(), bytes.size());
    switch (result.status) {
      case TransportResult::Status::kDone:
        bytes.remove_prefix(result.bytes);
        continue;
      case TransportResult::Status::kWantRead:
      case TransportResult::Status::kWantWrite:
        // The transport may ask to wait for reading even while writing; the wait follows whichever
        // direction it names.
        if (!WaitFor(result.status == TransportResult::Status::kWantRead ? POLLIN : POLLOUT,
                     deadline)) {
          throw TransportError(TransportFailure::kTimedOut,
                               "the server does not take data (time limit)");
        }
        continue;
      case TransportResult::Status::kClosed:
        throw TransportError(TransportFailure::kClosed, "the server closed the connection");
      case TransportResult::Status::kFailed:
        throw TransportError(TransportFailure::kIo, result.error);
    }
  }
}

std::size_t ClientSocket::TlsReceive(char* out, std::size_t room, Clock::time_point deadline) {
  for (;;) {
    const TransportResult result = tls_->Receive(out, room);
    switch (result.status) {
      case TransportResult::Status::kDone:
        // A kDone with zero bytes is not taken as end of stream; the loop asks again, so only a
        // positive count is returned.
        if (result.bytes > 0) return result.bytes;
        continue;
      case TransportResult::Status::kWantRead:
      case TransportResult::Status::kWantWrite:
        // Each wait is bounded by the caller's deadline, shared across all refills of one
        // ReadExact.
        if (!WaitFor(result.status == TransportResult::Status::kWantRead ? POLLIN : POLLOUT,
                     deadline)) {
          throw TransportError(TransportFailure::kTimedOut, "the server did not answer in time");
        }
        continue;
      case TransportResult::Status::kClosed:
        throw TransportError(TransportFailure::kClosed, "the server closed the connection");
      case TransportResult::Status::kFailed:
        throw TransportError(TransportFailure::kIo, result.error);
    }
  }
}

}  // namespace gravix
