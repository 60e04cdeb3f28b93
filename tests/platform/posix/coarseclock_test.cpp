#include "platform/posix/coarseclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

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
// what the statement time limit relies on. On a busy virtual machine the
// clock's ticks are now and then delayed for a while, so the measurement is
// taken up to three times and one must come out right.
TEST(CoarseClockTest, ShortIntervalsSumToTheirTotal) {
  // The coarse sum over the steady sum of 500 ms of 30 us intervals.
  const auto measure = [] {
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
    EXPECT_GT(steadySum, 200ms);
    return std::chrono::duration<double>(coarseSum) / std::chrono::duration<double>(steadySum);
  };
  std::vector<double> ratios;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ratios.push_back(measure());
    if (ratios.back() > 0.6 && ratios.back() < 1.4) return;
  }
  ADD_FAILURE() << "coarse/steady sums: " << ratios[0] << ", " << ratios[1] << ", " << ratios[2];
}

}  // namespace
}  // namespace gravix
