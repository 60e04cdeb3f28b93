// The ring of the service's recent warnings and errors.
#include "server/recentevents.h"

#include <cassert>

namespace gravix {

RecentEvents::RecentEvents(std::size_t capacity) : capacity_(capacity) {
  assert(capacity > 0);
  MutexLock lock(mutex_);
  entries_.reserve(capacity);
}

void RecentEvents::Add(std::chrono::system_clock::time_point time, EventType type,
                       std::string_view text) {
  RecentEvent entry{time, type, std::string(text)};
  MutexLock lock(mutex_);
  if (entries_.size() < capacity_) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[next_] = std::move(entry);
  }
  next_ = (next_ + 1) % capacity_;
}

std::vector<RecentEvent> RecentEvents::NewestFirst() const {
  MutexLock lock(mutex_);
  std::vector<RecentEvent> newest;
  newest.reserve(entries_.size());
  // The newest entry is the one just before next_, going backwards round
  // the ring; before the ring is full, next_ equals the count.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    newest.push_back(entries_[(next_ + entries_.size() - 1 - i) % entries_.size()]);
  }
  return newest;
}

}  // namespace gravix
