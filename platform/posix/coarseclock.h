// A monotonic clock that costs a few nanoseconds to read, at the price of
// resolution (the kernel's tick, 1 to 4 ms): for summing many short
// intervals, such as the steps of a statement, whose total is held against
// limits of seconds. Over many intervals the errors cancel out, since each
// interval starts at an unrelated point of a tick. Safe from any thread.
#pragma once

#include <time.h>

#include <chrono>

namespace gravix {

struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
};

}  // namespace gravix
