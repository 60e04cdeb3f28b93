// The memory all connections together may use to hold record results that
// wait to be sent: a result is held only while its bytes can be taken from
// this budget, and gives them back once sent. The memory itself is handed
// out in fixed chunks, and chunks given back are kept for the next result
// up to a bound: a held result then neither copies itself as it grows nor
// faults in fresh pages on every request.
//
// Threading: every member may be called from any thread; TakeChunk and
// GiveChunk take mutex_ for a list update, no lock is held across calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/posix/mutex.h"

namespace gravix {

class RecordBufferBudget {
 public:
  // The size of one chunk of held memory.
  static constexpr std::size_t kChunkSize = 64 * 1024;
  using Chunk = std::unique_ptr<char[]>;

  // Grants at most `total` bytes at once; keeps up to `kept` bytes of
  // chunks given back (rounded down to whole chunks).
  explicit RecordBufferBudget(std::size_t total, std::size_t kept = 0);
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

  // A chunk of kChunkSize bytes, uninitialised: a kept one when there is
  // one, else a new one. Throws std::bad_alloc. Says nothing of the budget:
  // callers take the bytes they fill with TryTake.
  Chunk TakeChunk() EXCLUDES(mutex_);
  // Takes back a chunk from TakeChunk, to keep or to free.
  void GiveChunk(Chunk chunk) noexcept EXCLUDES(mutex_);
  // How many chunks are kept now.
  std::size_t KeptChunks() const EXCLUDES(mutex_);

 private:
  const std::size_t total_;
  std::atomic<std::size_t> used_{0};
  const std::size_t maxKept_;
  mutable Mutex mutex_;
  // Its capacity is maxKept_ from the start, so keeping never allocates.
  std::vector<Chunk> kept_ GUARDED_BY(mutex_);
};

}  // namespace gravix
