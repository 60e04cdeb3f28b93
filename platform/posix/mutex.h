// A non-reentrant lock the thread-safety analysis understands, and the
// object that holds it for a scope. Taking a Mutex the thread already holds
// deadlocks: the analysis rejects such a path at compile time where it can
// see it.
#pragma once

#include <mutex>

#include "platform/posix/threadannotations.h"

namespace gravix {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free, then holds it.
  void Lock() ACQUIRE() { mutex_.lock(); }
  // Releases the lock; the calling thread holds it.
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace gravix
