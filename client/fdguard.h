// Ownership of a POSIX file descriptor within the client library: closed
// when the guard goes away unless released first. Not shared between
// threads.
#pragma once

#include <unistd.h>

#include <utility>

namespace gravix {

class FdGuard {
 public:
  // Takes `fd`; a negative value owns nothing.
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace gravix
