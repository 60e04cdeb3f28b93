// The last warnings and errors the service wrote to its event log, kept in
// memory for the status page: a ring of a fixed number of entries, the
// oldest dropped when a new one arrives.
//
// Threading: every function is safe from any thread at once; each takes the
// ring's lock briefly and never calls out while holding it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/eventlog.h"
#include "platform/posix/mutex.h"

namespace gravix {

// One entry as it was written: its time, type and text.
struct RecentEvent {
  std::chrono::system_clock::time_point time;
  EventType type = EventType::kError;
  std::string text;
};

class RecentEvents {
 public:
  // How many entries the service keeps.
  static constexpr std::size_t kDefaultCapacity = 20;

  // A ring of `capacity` entries; REQUIRES capacity > 0.
  explicit RecentEvents(std::size_t capacity = kDefaultCapacity);
  RecentEvents(const RecentEvents&) = delete;
  RecentEvents& operator=(const RecentEvents&) = delete;

  // Keeps one entry; when the ring is full the oldest goes. Throws only
  // std::bad_alloc (copying the text). Takes the lock.
  void Add(std::chrono::system_clock::time_point time, EventType type, std::string_view text)
      EXCLUDES(mutex_);
  // The entries kept, newest first. Takes the lock.
  std::vector<RecentEvent> NewestFirst() const EXCLUDES(mutex_);

 private:
  const std::size_t capacity_;
  mutable Mutex mutex_;
  // Filled in order; once full, next_ is the slot of the oldest entry, the
  // one the next Add replaces.
  std::vector<RecentEvent> entries_ GUARDED_BY(mutex_);
  std::size_t next_ GUARDED_BY(mutex_) = 0;
};

}  // namespace gravix
