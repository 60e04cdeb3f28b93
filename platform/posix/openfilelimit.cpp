/*
 * Lifts the soft descriptor limit to the hard one and reports the limit in force, mapping
 * RLIM_INFINITY to the largest 64-bit count.
 */
#include "platform/posix/openfilelimit.h"

#include <sys/resource.h>

#include <limits>

namespace gravix {

namespace {

std::uint64_t AsCount(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(value);
}

}  // namespace

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  // A failed read reports UINT64_MAX, the same as an unlimited limit.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::uint64_t>::max();
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If the raise is refused, this falls through and reports the old soft limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return AsCount(raised.rlim_cur);
  }
  return AsCount(limit.rlim_cur);
}

}  // namespace gravix
