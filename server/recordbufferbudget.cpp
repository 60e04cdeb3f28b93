// The shared budget of held record results.
#include "server/recordbufferbudget.h"

namespace gravix {

RecordBufferBudget::RecordBufferBudget(std::size_t total, std::size_t kept)
    : total_(total), maxKept_(kept / kChunkSize) {
  MutexLock lock(mutex_);
  kept_.reserve(maxKept_);
}

bool RecordBufferBudget::TryTake(std::size_t bytes) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Written as a subtraction so that used + bytes cannot overflow; used_ never passes total_. A
    // failed exchange reloads used, and the check runs again on the new value.
    if (bytes > total_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void RecordBufferBudget::Give(std::size_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
}

RecordBufferBudget::Chunk RecordBufferBudget::TakeChunk() {
  {
    MutexLock lock(mutex_);
    if (!kept_.empty()) {
      Chunk chunk = std::move(kept_.back());
      kept_.pop_back();
      return chunk;
    }
  }
  // Allocated outside the lock, so other threads do not wait on the allocator.
  return std::make_unique_for_overwrite<char[]>(kChunkSize);
}

void RecordBufferBudget::GiveChunk(Chunk chunk) noexcept {
  if (chunk == nullptr) return;
  MutexLock lock(mutex_);
  // A chunk beyond maxKept_ is freed when `chunk` goes out of scope here.
  if (kept_.size() < maxKept_) kept_.push_back(std::move(chunk));
}

std::size_t RecordBufferBudget::KeptChunks() const {
  MutexLock lock(mutex_);
  return kept_.size();
}

}  // namespace gravix
