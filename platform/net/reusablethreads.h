// Threads that run one task each at a time and are kept for the next task.
//
// Start() runs a task on a thread of its own, as starting a std::thread
// would, but a thread whose task has ended waits a while for another task
// instead of ending, so that a stream of short-lived connections does not pay
// for a thread start and a thread end each. At most `maxIdle` threads wait at
// once, each for at most `linger`; a thread beyond that ends with its task.
//
// Threading: Start() and KeepIdleThreads() may be called from any thread. A task
// must not call them or destroy the object. The destructor waits for every
// task to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace gravix {

class ReusableThreads {
 public:
  ReusableThreads(std::size_t maxIdle, std::chrono::milliseconds linger)
      : maxIdle_(maxIdle), linger_(linger) {}
  // Waits for the running tasks to end, ends the waiting threads and joins
  // every thread.
  ~ReusableThreads();
  ReusableThreads(const ReusableThreads&) = delete;
  ReusableThreads& operator=(const ReusableThreads&) = delete;

  // Runs `task` now, on a waiting thread when there is one, else on a new
  // thread. Throws std::system_error, without running `task`, when no
  // thread can be started. A task that throws ends the program, as it would
  // on a std::thread.
  void Start(std::function<void()> task);

  // Whether threads are kept after their task (the default). Turned off, the
  // waiting threads end now (not waited for) and every thread ends with its
  // task until it is turned on again.
  void KeepIdleThreads(bool keep);

  // Threads in existence (running a task or waiting for one), and those
  // waiting; a thread that is ending may still be counted.
  std::size_t ThreadCount() const;
  std::size_t IdleCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> task;  // set while handed over, cleared when taken
    bool release = false;        // end instead of waiting on
    bool exited = false;         // Run() has returned or is about to
    std::condition_variable wake;
  };

  void Run(Worker* worker);
  // Joins and removes the threads that have exited. REQUIRES: mutex_ held.
  void ReapExitedLocked();

  const std::size_t maxIdle_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;  // guards every field below and each worker's
  std::condition_variable exited_;
  std::list<Worker> workers_;
  std::vector<Worker*> idle_;
  bool keep_ = true;
  bool closing_ = false;
};

}  // namespace gravix
