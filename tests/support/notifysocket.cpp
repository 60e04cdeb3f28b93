// A bound datagram socket standing in for the service manager.
#include "tests/support/notifysocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace gravix::test {

// sun_path must keep room for the terminating zero, so a path of sizeof sun_path bytes or more is
// refused; copy then leaves the zeroed last byte in place.
NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
  sockaddr_un addr{};
  if (path_.size() >= sizeof addr.sun_path)
    throw std::runtime_error("notify socket path too long: " + path_);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("notify socket: cannot create a socket");
  addr.sun_family = AF_UNIX;
  path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Binding creates the socket file at path_, which the destructor unlinks; bind fails when a file
  // already exists there.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("notify socket: cannot bind " + path_);
  }
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::Receive(std::chrono::milliseconds limit) {
  pollfd wait{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  // Zero means the limit passed and a negative result a poll error; both read as no notification.
  if (ready <= 0) return std::nullopt;
  char buffer[4096];
  // One recv takes one whole datagram; bytes beyond 4096 of a longer one are dropped.
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace gravix::test
