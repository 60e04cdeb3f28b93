// Sole ownership of a POSIX file descriptor: closed when the owner goes away
// or takes another one, unless released first. Movable, not copyable; one
// owner is not shared between threads.
#pragma once

#include <unistd.h>

#include <utility>

namespace gravix {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative value owns nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, or -1 when none is owned.
  int get() const { return fd_; }
  // Closes the descriptor owned (close errors are ignored: the descriptor is
  // gone either way) and takes `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it; -1 when none was owned.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace gravix
