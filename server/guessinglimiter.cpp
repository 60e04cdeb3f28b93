#include "server/guessinglimiter.h"

#include <algorithm>
#include <cassert>

#include "server/limitkey.h"

namespace gravix {

namespace {

constexpr int kMaxLevel = 64;

}  // namespace

GuessingLimiter::GuessingLimiter(const ServerLimits& limits)
    : freeRejections_(limits.guessFreeRejections),
      window_(limits.guessWindow),
      firstDelay_(limits.guessFirstDelay),
      maxDelay_(limits.guessMaxDelay),
      capacity_(limits.guessTableSize) {}

std::chrono::milliseconds GuessingLimiter::DelayOf(int level) const {
  assert(level >= 1);
  std::chrono::milliseconds delay = firstDelay_;
  for (int i = 1; i < level && delay < maxDelay_; ++i) delay *= 2;
  return std::min(delay, maxDelay_);
}

std::chrono::milliseconds GuessingLimiter::Rejected(const std::string& peerIp,
                                                    Clock::time_point now) {
  return Attempt(LimitKey(peerIp), now, /*right=*/false);
}

std::chrono::milliseconds GuessingLimiter::RightPassword(const std::string& peerIp,
                                                         Clock::time_point now) {
  return Attempt(LimitKey(peerIp), now, /*right=*/true);
}

std::chrono::milliseconds GuessingLimiter::Attempt(const std::string& peerIp, Clock::time_point now,
                                                   bool right) {
  if (IsLocalToolsKey(peerIp) || capacity_ == 0) return std::chrono::milliseconds(0);
  MutexLock lock(mutex_);
  auto found = index_.find(peerIp);
  if (found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
  } else {
    if (right) return std::chrono::milliseconds(0);
    if (entries_.size() >= capacity_) {
      index_.erase(entries_.back().ip);
      entries_.pop_back();
    }
    entries_.push_front(Entry{peerIp, {}, 0, now});
    index_.emplace(peerIp, entries_.begin());
  }
  Entry& entry = entries_.front();

  // A window without any rejection forgives the address; a slowed address
  // stays slowed while its guesses keep coming, however slowly the delay
  // lets them arrive.
  if (entry.level > 0 && now - entry.last > window_) {
    entry.level = 0;
    entry.recent.clear();
  }
  while (!entry.recent.empty() && now - entry.recent.front() > window_) entry.recent.pop_front();
  if (entry.level == 0 && entry.recent.size() < static_cast<std::size_t>(freeRejections_)) {
    // Not delayed: a right password is answered at once and leaves no trace.
    if (right) return std::chrono::milliseconds(0);
    entry.last = now;
    entry.recent.push_back(now);
    return std::chrono::milliseconds(0);
  }
  entry.last = now;
  entry.recent.clear();
  // The delay has long reached its maximum by then; the cap only keeps the
  // count from overflowing.
  if (entry.level < kMaxLevel) ++entry.level;
  return DelayOf(entry.level);
}

void GuessingLimiter::Succeeded(const std::string& peerIp) {
  const std::string key = LimitKey(peerIp);
  MutexLock lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return;
  entries_.erase(found->second);
  index_.erase(found);
}

std::size_t GuessingLimiter::Size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace gravix
