#include "platform/net/reusablethreads.h"

#include <algorithm>

namespace gravix {

ReusableThreads::~ReusableThreads() {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  for (Worker* worker : idle_) worker->wake.notify_one();
  exited_.wait(lock, [this] {
    return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.exited; });
  });
  ReapExitedLocked();
}

void ReusableThreads::Start(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReapExitedLocked();
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->task = std::move(task);
    worker->wake.notify_one();
    return;
  }
  Worker& worker = workers_.emplace_back();
  worker.task = std::move(task);
  try {
    // The thread takes mutex_ before it looks at its worker, so it cannot
    // exit and be reaped before `thread` is assigned.
    worker.thread = std::thread(&ReusableThreads::Run, this, &worker);
  } catch (...) {
    workers_.pop_back();
    throw;
  }
}

void ReusableThreads::KeepIdleThreads(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_ = keep;
  if (keep) return;
  for (Worker* worker : idle_) {
    worker->release = true;
    worker->wake.notify_one();
  }
  idle_.clear();
}

std::size_t ReusableThreads::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.exited; }));
}

std::size_t ReusableThreads::IdleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

void ReusableThreads::Run(Worker* worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::function<void()> task = std::move(worker->task);
    worker->task = nullptr;
    lock.unlock();
    task();
    // What the task holds goes before the thread offers itself again.
    task = nullptr;
    lock.lock();
    if (closing_ || !keep_ || idle_.size() >= maxIdle_) break;
    idle_.push_back(worker);
    worker->wake.wait_for(lock, linger_,
                          [&] { return worker->task || worker->release || closing_; });
    if (!worker->task) {
      // Not handed a task in time: leave the waiting threads, if still there.
      const auto it = std::find(idle_.begin(), idle_.end(), worker);
      if (it != idle_.end()) idle_.erase(it);
      break;
    }
  }
  worker->exited = true;
  exited_.notify_all();
}

void ReusableThreads::ReapExitedLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->exited) {
      // The thread has nothing left to do but return; joining is brief.
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace gravix
