#include "server/guessinglimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace gravix {
namespace {

using std::chrono::milliseconds;
using Clock = GuessingLimiter::Clock;

ServerLimits Limits() {
  ServerLimits limits;
  limits.guessFreeRejections = 3;
  limits.guessWindow = milliseconds(60000);
  limits.guessFirstDelay = milliseconds(1000);
  limits.guessMaxDelay = milliseconds(5000);
  limits.guessTableSize = 4;
  return limits;
}

// One step of a sequence: a rejection (or success) from an address at a
// time after the start, and the delay the answer must wait.
struct Step {
  const char* ip;
  int atMs;
  int delayMs;                 // -1: a successful handshake, nothing returned
  bool rightPassword = false;  // a handshake with the right password, not yet answered
};

void RunSteps(const std::vector<Step>& steps, const ServerLimits& limits = Limits()) {
  GuessingLimiter limiter(limits);
  const Clock::time_point start = Clock::now();
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(index++) + ": " + s.ip + " at " + std::to_string(s.atMs) +
                 " ms");
    if (s.delayMs < 0) {
      limiter.Succeeded(s.ip);
      continue;
    }
    const Clock::time_point at = start + milliseconds(s.atMs);
    EXPECT_EQ(s.rightPassword ? limiter.RightPassword(s.ip, at) : limiter.Rejected(s.ip, at),
              milliseconds(s.delayMs));
  }
}

TEST(GuessingLimiterTest, FreeRejectionsThenADoublingDelayUpToTheMaximum) {
  RunSteps({{"10.0.0.5", 0, 0},
            {"10.0.0.5", 10, 0},
            {"10.0.0.5", 20, 0},
            {"10.0.0.5", 30, 1000},
            {"10.0.0.5", 40, 2000},
            {"10.0.0.5", 50, 4000},
            {"10.0.0.5", 60, 5000},
            {"10.0.0.5", 70, 5000},
            // Another address is not slowed by the first one's guesses.
            {"10.0.0.6", 80, 0}});
}

TEST(GuessingLimiterTest, OnlyRejectionsWithinTheWindowCount) {
  RunSteps({// Spread out, no three fall within one window: never slowed.
            {"10.0.0.5", 0, 0},
            {"10.0.0.5", 30000, 0},
            {"10.0.0.5", 61000, 0},
            {"10.0.0.5", 92000, 0},
            {"10.0.0.5", 123000, 0},
            // Three within 60 s, then the fourth is delayed.
            {"10.0.0.5", 124000, 0},
            {"10.0.0.5", 125000, 1000}});
}

TEST(GuessingLimiterTest, ASlowedAddressStaysSlowedUntilAWindowPassesQuietly) {
  RunSteps({{"10.0.0.5", 0, 0},
            {"10.0.0.5", 1, 0},
            {"10.0.0.5", 2, 0},
            {"10.0.0.5", 3, 1000},
            // Each guess comes within the window of the one before: the
            // delay keeps growing although few fall into any one window.
            {"10.0.0.5", 50000, 2000},
            {"10.0.0.5", 100000, 4000},
            // A quiet window forgives: the free rejections are back.
            {"10.0.0.5", 170000, 0},
            {"10.0.0.5", 170001, 0},
            {"10.0.0.5", 170002, 0},
            {"10.0.0.5", 170003, 1000}});
}

TEST(GuessingLimiterTest, ASuccessfulHandshakeResetsItsAddressOnly) {
  RunSteps({{"10.0.0.5", 0, 0},
            {"10.0.0.5", 1, 0},
            {"10.0.0.5", 2, 0},
            {"10.0.0.5", 3, 1000},
            {"10.0.0.6", 4, 0},
            {"10.0.0.6", 5, 0},
            {"10.0.0.6", 6, 0},
            {"10.0.0.5", 7, -1},
            {"10.0.0.5", 8, 0},
            {"10.0.0.6", 9, 1000}});
}

// Addresses of one IPv6 /64 guess as one client, and an IPv4 client seen
// through an IPv4-mapped address as itself.
TEST(GuessingLimiterTest, AnIpv6SubnetAndAMappedAddressCountAsOneClient) {
  RunSteps({{"2001:db8:1:2::1", 0, 0},
            {"2001:db8:1:2::2", 1, 0},
            {"2001:db8:1:2:ffff::3", 2, 0},
            {"2001:db8:1:2::4", 3, 1000},
            // The neighbouring /64 is another client.
            {"2001:db8:1:3::1", 4, 0},
            {"10.0.0.5", 5, 0},
            {"::ffff:10.0.0.5", 6, 0},
            {"10.0.0.5", 7, 0},
            {"::ffff:10.0.0.5", 8, 1000},
            // A success from one address of the /64 forgets them all.
            {"2001:db8:1:2::9", 9, -1},
            {"2001:db8:1:2::1", 10, 0}});
}

TEST(GuessingLimiterTest, TheRightPasswordWaitsLikeAWrongOneWhileTheAddressIsDelayed) {
  constexpr bool kRight = true;
  RunSteps({// Not delayed: answered at once, and nothing is counted.
            {"10.0.0.5", 0, 0, kRight},
            {"10.0.0.5", 1, 0},
            {"10.0.0.5", 2, 0},
            {"10.0.0.5", 3, 0, kRight},
            {"10.0.0.5", 4, 0},
            // Delayed: the same delay a wrong one gets, and the attempt counts
            // as one until it is answered.
            {"10.0.0.5", 5, 1000, kRight},
            {"10.0.0.5", 6, 2000},
            {"10.0.0.5", 7, 4000, kRight},
            {"10.0.0.5", 8, 5000, kRight},
            // Answered: the address starts afresh.
            {"10.0.0.5", 9, -1},
            {"10.0.0.5", 10, 0},
            // An address never seen, and the local tools, are not delayed.
            {"10.0.0.6", 11, 0, kRight},
            {"127.0.0.1", 12, 0, kRight}});
  // A right password from an address not yet known does not take a place in
  // the table.
  GuessingLimiter limiter(Limits());
  EXPECT_EQ(limiter.RightPassword("10.0.0.7"), milliseconds(0));
  EXPECT_EQ(limiter.Size(), 0u);
}

TEST(GuessingLimiterTest, TheLocalToolsAreNeverSlowed) {
  std::vector<Step> steps;
  for (int i = 0; i < 20; ++i) steps.push_back({"127.0.0.1", i, 0});
  // The same host over IPv6, however it is reached.
  for (int i = 0; i < 10; ++i)
    steps.push_back({i % 2 == 0 ? "::1" : "::ffff:127.0.0.1", 20 + i, 0});
  // Other loopback addresses are clients like any other.
  steps.push_back({"127.0.0.2", 30, 0});
  steps.push_back({"127.0.0.2", 31, 0});
  steps.push_back({"127.0.0.2", 32, 0});
  steps.push_back({"127.0.0.2", 33, 1000});
  RunSteps(steps);
}

TEST(GuessingLimiterTest, TheTableIsBoundedAndDropsTheAddressUsedLeastRecently) {
  GuessingLimiter limiter(Limits());
  const Clock::time_point t = Clock::now();
  // 10.0.0.1 is slowed, then the table fills with four other addresses.
  for (int i = 0; i < 4; ++i) limiter.Rejected("10.0.0.1", t);
  EXPECT_EQ(limiter.Rejected("10.0.0.1", t), milliseconds(2000));
  EXPECT_EQ(limiter.Size(), 1u);
  for (int a = 2; a <= 5; ++a) limiter.Rejected("10.0.0." + std::to_string(a), t);
  EXPECT_EQ(limiter.Size(), 4u);
  // 10.0.0.1 was dropped as the oldest: it starts afresh.
  EXPECT_EQ(limiter.Rejected("10.0.0.1", t), milliseconds(0));
  EXPECT_EQ(limiter.Size(), 4u);
  // A recently used address survives the arrival of a new one.
  for (int i = 0; i < 3; ++i) limiter.Rejected("10.0.0.3", t);
  limiter.Rejected("10.0.0.9", t);
  EXPECT_EQ(limiter.Rejected("10.0.0.3", t), milliseconds(2000));
  for (int i = 0; i < 1000; ++i) limiter.Rejected("10.1." + std::to_string(i) + ".1", t);
  EXPECT_EQ(limiter.Size(), 4u);

  ServerLimits none = Limits();
  none.guessTableSize = 0;
  GuessingLimiter forgetful(none);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(forgetful.Rejected("10.0.0.1", t), milliseconds(0));
  EXPECT_EQ(forgetful.Size(), 0u);
}

TEST(GuessingLimiterTest, ConcurrentGuessesAreAllCounted) {
  ServerLimits limits = Limits();
  limits.guessMaxDelay = milliseconds(1 << 30);
  GuessingLimiter limiter(limits);
  const Clock::time_point t = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) limiter.Rejected("10.0.0.5", t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 20 rejections: 3 free and 17 delayed, so the next is the 18th delay.
  EXPECT_EQ(limiter.Rejected("10.0.0.5", t), milliseconds(1000LL << 17));
}

}  // namespace
}  // namespace gravix
