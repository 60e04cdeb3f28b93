#include "platform/posix/coarseclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace gravix {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds Resolution() {
  timespec r{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &r);
  return std::chrono::seconds(r.tv_sec) + std::chrono::nanoseconds(r.tv_nsec);
}

TEST(CoarseClockTest, NeverGoesBackAndFollowsTheSteadyClock) {
  const auto steadyStart = std::chrono::steady_clock::now();
  const CoarseClock::time_point start = CoarseClock::now();
  CoarseClock::time_point last = start;
  for (int i = 0; i < 100000; ++i) {
    const CoarseClock::time_point now = CoarseClock::now();
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(50ms);
  const auto coarse = CoarseClock::now() - start;
  const auto steady = std::chrono::steady_clock::now() - steadyStart;
  EXPECT_GE(coarse, 50ms - 2 * Resolution());
  EXPECT_LE(coarse, steady + 2 * Resolution());
}

// Many intervals far shorter than a tick add up to about their real total:
// what the statement time limit relies on.
TEST(CoarseClockTest, ShortIntervalsSumToTheirTotal) {
  std::chrono::nanoseconds coarseSum{0};
  std::chrono::nanoseconds steadySum{0};
  const auto end = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < end) {
    const auto steadyStart = std::chrono::steady_clock::now();
    const CoarseClock::time_point coarseStart = CoarseClock::now();
    while (std::chrono::steady_clock::now() - steadyStart < 30us) {
    }
    coarseSum += CoarseClock::now() - coarseStart;
    steadySum += std::chrono::steady_clock::now() - steadyStart;
    // A gap that is not counted, as the sends between steps are not.
    const auto gapStart = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - gapStart < 10us) {
    }
  }
  ASSERT_GT(steadySum, 200ms);
  EXPECT_GT(coarseSum, steadySum * 6 / 10);
  EXPECT_LT(coarseSum, steadySum * 14 / 10);
}

}  // namespace
}  // namespace gravix
