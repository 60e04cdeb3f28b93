// The memory all connections together may use to hold record results that
// wait to be sent: a result is held only while its bytes can be taken from
// this budget, and gives them back once sent.
//
// Threading: every member may be called from any thread; no lock is held
// across calls.
#pragma once

#include <atomic>
#include <cstddef>

namespace gravix {

class RecordBufferBudget {
 public:
  explicit RecordBufferBudget(std::size_t total) : total_(total) {}
  RecordBufferBudget(const RecordBufferBudget&) = delete;
  RecordBufferBudget& operator=(const RecordBufferBudget&) = delete;

  // Takes `bytes` and returns true, or takes nothing and returns false when
  // fewer than that are left.
  bool TryTake(std::size_t bytes);
  // Gives back `bytes` taken before.
  void Give(std::size_t bytes);
  // The bytes taken now.
  std::size_t InUse() const { return used_.load(std::memory_order_relaxed); }
  std::size_t Total() const { return total_; }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace gravix
