// A one-connection TCP peer on 127.0.0.1 that plays a fixed script: it
// accepts one client and, step by step, reads the number of bytes the client
// is expected to send and answers with fixed bytes; after the last step it
// closes, resets the connection or stays silent. It stands
// in for a server that breaks the protocol (a cut stream, a wrong item, a
// server that stops answering), which the real server does not do on
// purpose. Used from one test thread; the peer's own thread is joined by
// the destructor.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gravix::test {

class ScriptedPeer {
 public:
  enum class After { kClose, kReset, kStaySilent };
  struct Step {
    std::size_t expect;  // bytes to read from the client first
    std::string reply;   // then sent back
  };

  ScriptedPeer(std::vector<Step> steps, After after) : steps_(std::move(steps)), after_(after) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listen_fd_ >= 0) ::close(listen_fd_);
      throw std::runtime_error("scripted peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    if (conn_fd_ >= 0) ::close(conn_fd_);
    ::close(listen_fd_);
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }

  // The bytes the client sent before the reply went out, and any it sent
  // after. Call once the client is done.
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  // Waits in short slices so that the destructor's stop flag is seen.
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!WaitReadable(listen_fd_)) return;
    conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_fd_ < 0) return;
    char buffer[4096];
    std::size_t got = 0;
    std::size_t wanted = 0;
    for (const Step& step : steps_) {
      wanted += step.expect;
      while (got < wanted && WaitReadable(conn_fd_)) {
        ssize_t n = ::recv(conn_fd_, buffer, std::min(sizeof buffer, wanted - got), 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      if (got < wanted) return;
      std::size_t sent = 0;
      while (sent < step.reply.size()) {
        ssize_t n =
            ::send(conn_fd_, step.reply.data() + sent, step.reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
    if (after_ == After::kClose) {
      ::shutdown(conn_fd_, SHUT_WR);
      return;
    }
    if (after_ == After::kReset) {
      // A close with a zero linger time sends a reset instead of a FIN.
      const linger abort{1, 0};
      ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(conn_fd_);
      conn_fd_ = -1;
      return;
    }
    // Stay silent, but keep recording what the client sends.
    while (WaitReadable(conn_fd_)) {
      ssize_t n = ::recv(conn_fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::vector<Step> steps_;
  After after_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// The bytes of an Integer item and of a counted string.
inline std::string IntegerItem(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

inline std::string CountedString(const std::string& text) {
  return IntegerItem(static_cast<std::int32_t>(text.size())) + text;
}

}  // namespace gravix::test
