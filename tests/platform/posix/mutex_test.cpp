// The annotated lock: it excludes other threads while held, and a scope's
// lock is free again once the scope ends, whichever way it ends.
#include "platform/posix/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gravix {
namespace {

using namespace std::chrono_literals;

// True when another thread can take `mutex` within a time ample for a
// loaded machine to start the thread.
bool FreeForAnotherThread(Mutex& mutex) {
  auto taken = std::async(std::launch::async, [&mutex] {
    MutexLock lock(mutex);
    return true;
  });
  return taken.wait_for(30s) == std::future_status::ready && taken.get();
}

TEST(MutexTest, HolderExcludesEveryOtherThread) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Mutex mutex;
  int counter = 0;  // read and written back with a yield between: unsafe unless held
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        MutexLock lock(mutex);
        const int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(MutexTest, ScopeReleasesTheLockOnEveryExit) {
  Mutex mutex;
  std::future<bool> waiting;
  {
    MutexLock lock(mutex);
    waiting = std::async(std::launch::async, [&mutex] {
      MutexLock other(mutex);
      return true;
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "taken while held";
  }
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(FreeForAnotherThread(mutex));

  EXPECT_THROW(
      {
        MutexLock lock(mutex);
        throw std::runtime_error("leaves the scope");
      },
      std::runtime_error);
  EXPECT_TRUE(FreeForAnotherThread(mutex));

  mutex.Lock();
  mutex.Unlock();
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

}  // namespace
}  // namespace gravix
