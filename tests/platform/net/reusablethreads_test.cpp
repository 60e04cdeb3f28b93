#include "platform/net/reusablethreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace gravix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `holds` until it is true or 10 s pass.
bool Eventually(const std::function<bool()>& holds) {
  const auto deadline = Clock::now() + 10s;
  while (!holds()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A gate tasks wait at until the test opens it, and that counts who arrived.
class Gate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// Records the thread each task ran on.
class ThreadLog {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> Ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> ids_;
};

TEST(ReusableThreadsTest, ConsecutiveTasksRunOnOneKeptThread) {
  ReusableThreads threads(4, 1h);
  ThreadLog log;
  for (int i = 0; i < 5; ++i) {
    threads.Start([&] { log.Add(); });
    // The task has ended and its thread waits for the next one.
    ASSERT_TRUE(Eventually([&] { return threads.IdleCount() == 1; })) << "task " << i;
  }
  const std::vector<std::thread::id> ids = log.Ids();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_NE(ids[0], std::this_thread::get_id());
  EXPECT_EQ(threads.ThreadCount(), 1u);
}

TEST(ReusableThreadsTest, TasksAtOnceRunOnThreadsOfTheirOwn) {
  // Every task must be inside the gate before any may leave, which only
  // works when none waits for another's thread; idle threads are used
  // before new ones are started.
  struct Case {
    int first;   // tasks run and ended before, leaving idle threads
    int second;  // tasks then started together
  };
  for (const Case c : {Case{0, 6}, Case{3, 6}, Case{6, 3}}) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    ReusableThreads threads(16, 1h);
    Gate before;
    for (int i = 0; i < c.first; ++i) threads.Start([&] { before.Arrive(); });
    ASSERT_TRUE(before.WaitForArrivals(c.first));
    before.Open();
    ASSERT_TRUE(Eventually([&] { return threads.IdleCount() == std::size_t(c.first); }));

    Gate gate;
    ThreadLog log;
    for (int i = 0; i < c.second; ++i) {
      threads.Start([&] {
        log.Add();
        gate.Arrive();
      });
    }
    ASSERT_TRUE(gate.WaitForArrivals(c.second));
    const std::vector<std::thread::id> ids = log.Ids();
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), std::size_t(c.second));
    EXPECT_EQ(threads.ThreadCount(), std::size_t(std::max(c.first, c.second)));
    gate.Open();
  }
}

TEST(ReusableThreadsTest, ThreadsBeyondTheIdleLimitOrTheLingerEnd) {
  struct Case {
    std::size_t maxIdle;
    std::chrono::milliseconds linger;
    std::size_t keptAtFirst;  // threads still there right after the tasks
  };
  for (const Case c : {Case{2, 1h, 2}, Case{0, 1h, 0}, Case{8, 50ms, 0}}) {
    SCOPED_TRACE("max idle " + std::to_string(c.maxIdle) + ", linger " +
                 std::to_string(c.linger.count()) + " ms");
    ReusableThreads threads(c.maxIdle, c.linger);
    Gate gate;
    for (int i = 0; i < 5; ++i) threads.Start([&] { gate.Arrive(); });
    ASSERT_TRUE(gate.WaitForArrivals(5));
    EXPECT_EQ(threads.ThreadCount(), 5u);
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return threads.ThreadCount() == c.keptAtFirst; }))
        << threads.ThreadCount() << " threads";
    EXPECT_EQ(threads.IdleCount(), c.keptAtFirst);
  }
}

TEST(ReusableThreadsTest, NotKeepingEndsTheWaitingThreadsAndLaterOnes) {
  ReusableThreads threads(8, 1h);
  Gate done, busy;
  for (int i = 0; i < 3; ++i) threads.Start([&] { done.Arrive(); });
  done.Open();
  ASSERT_TRUE(Eventually([&] { return threads.IdleCount() == 3; }));
  threads.Start([&] { busy.Arrive(); });  // takes one of the waiting threads
  ASSERT_TRUE(busy.WaitForArrivals(1));
  threads.KeepIdleThreads(false);
  EXPECT_EQ(threads.IdleCount(), 0u);
  EXPECT_TRUE(Eventually([&] { return threads.ThreadCount() == 1; }));
  // The busy thread ends with its task, and so does a task's new thread.
  busy.Open();
  EXPECT_TRUE(Eventually([&] { return threads.ThreadCount() == 0; }));
  Gate later;
  threads.Start([&] { later.Arrive(); });
  ASSERT_TRUE(later.WaitForArrivals(1));
  later.Open();
  EXPECT_TRUE(Eventually([&] { return threads.ThreadCount() == 0; }));
  EXPECT_EQ(threads.IdleCount(), 0u);
  // Kept again once turned back on.
  threads.KeepIdleThreads(true);
  threads.Start([] {});
  EXPECT_TRUE(Eventually([&] { return threads.IdleCount() == 1; }));
}

TEST(ReusableThreadsTest, TaskStateIsGoneBeforeTheThreadWaitsAgain) {
  // A connection's task holds the connection; it must not live on in a
  // thread that waits for the next one.
  ReusableThreads threads(4, 1h);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  threads.Start([held = std::move(held)] { EXPECT_EQ(*held, 7); });
  ASSERT_TRUE(Eventually([&] { return threads.IdleCount() == 1; }));
  EXPECT_TRUE(watch.expired());
}

TEST(ReusableThreadsTest, DestructionWaitsForRunningTasksAndEndsWaitingOnes) {
  std::atomic<bool> finished{false};
  const auto start = Clock::now();
  {
    ReusableThreads threads(4, 1h);
    threads.Start([] {});
    ASSERT_TRUE(Eventually([&] { return threads.IdleCount() == 1; }));
    Gate started;
    threads.Start([&] {
      started.Arrive();
      std::this_thread::sleep_for(200ms);
      finished = true;
    });
    threads.Start([&] { started.Arrive(); });
    ASSERT_TRUE(started.WaitForArrivals(2));
    started.Open();
  }
  EXPECT_TRUE(finished);
  // Neither the hour of lingering nor anything else held the destructor up.
  EXPECT_LT(Clock::now() - start, 30s);
}

}  // namespace
}  // namespace gravix
