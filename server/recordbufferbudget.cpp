// The shared budget of held record results.
#include "server/recordbufferbudget.h"

namespace gravix {

bool RecordBufferBudget::TryTake(std::size_t bytes) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (bytes > total_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void RecordBufferBudget::Give(std::size_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace gravix
