// The plain transport: the socket calls themselves.
#include "platform/net/transport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace gravix {
namespace {

// errno arrives as an argument, so building the message cannot change the code that strerror
// reads.
TransportResult Failure(const char* what, int error) {
  return TransportResult::Failed(std::string(what) + ": " + std::strerror(error));
}

}  // namespace

// MSG_DONTWAIT keeps each call from blocking even on a blocking descriptor; a zero return is the
// peer's orderly close, and EINTR is retried rather than reported.
TransportResult PlainTransport::Receive(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (n > 0) return TransportResult::Moved(static_cast<std::size_t>(n));
    if (n == 0) return TransportResult::Waiting(TransportResult::Status::kClosed);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return TransportResult::Waiting(TransportResult::Status::kWantRead);
    }
    return Failure("Socket error on read", errno);
  }
}

TransportResult PlainTransport::Send(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A zero-byte send counts as moved; callers pass size > 0, so the loop repeats only on EINTR.
    if (n >= 0) return TransportResult::Moved(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return TransportResult::Waiting(TransportResult::Status::kWantWrite);
    }
    return Failure("Socket error on write", errno);
  }
}

}  // namespace gravix
