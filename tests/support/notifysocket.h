// The service manager's end of the readiness protocol for tests: a datagram
// socket bound at a path, which a service reaches through NOTIFY_SOCKET, and
// the notifications it received. Not shared between threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gravix::test {

class NotifySocket {
 public:
  // Binds a datagram socket at `path` (which must not exist). Throws
  // std::runtime_error when it cannot.
  explicit NotifySocket(std::string path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value to give NOTIFY_SOCKET.
  const std::string& path() const { return path_; }
  // The next notification (one datagram), or nullopt when none arrives
  // within `limit`.
  std::optional<std::string> Receive(
      std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace gravix::test
