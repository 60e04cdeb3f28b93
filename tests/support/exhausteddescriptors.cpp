/*
 * Lowers the soft descriptor limit, then opens /dev/null until opening fails. It keeps each
 * descriptor until GiveOneBack or the destructor closes it.
 */
#include "tests/support/exhausteddescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace gravix::test {

ExhaustedDescriptors::ExhaustedDescriptors() {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit low = saved_;
  // Only the soft limit changes; a limit of 65536 drops to 1024, and the unchanged hard limit lets
  // the destructor raise it back.
  low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
  for (;;) {
    // Each open uses O_CLOEXEC, so programs started meanwhile do not inherit these descriptors.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken_.push_back(fd);
  }
}

ExhaustedDescriptors::~ExhaustedDescriptors() {
  for (int fd : taken_) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved_);
}

void ExhaustedDescriptors::GiveOneBack() {
  if (taken_.empty()) return;
  ::close(taken_.back());
  taken_.pop_back();
}

}  // namespace gravix::test
