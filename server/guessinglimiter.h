// Slows down password guessing from one client address: once an address has
// had its free share of rejected handshakes within the window, each further
// rejection is answered only after a delay that doubles up to a maximum.
// While an address is being delayed, the right password waits as long as a
// wrong one would and counts like one until it is answered, so that neither
// the time of an answer nor what follows it tells a guesser who closes
// early which it was. The window restarts once an address stays quiet for a
// whole window; a successful handshake forgets the address. 127.0.0.1 and ::1 (the local tools) is
// never slowed. At most ServerLimits::guessTableSize addresses are
// remembered: a new one drops the one used least recently, so memory stays
// bounded whatever the number of addresses.
// An address is the client's LimitKey: an IPv6 client counts by its /64,
// an IPv4 client reached over IPv6 as its IPv4 address.
//
// Threading: every function is safe from any thread; each takes mutex_ for
// a short table update and never waits while holding it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/posix/mutex.h"
#include "server/serverlimits.h"

namespace gravix {

class GuessingLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Uses the guess* fields of `limits`.
  explicit GuessingLimiter(const ServerLimits& limits);
  GuessingLimiter(const GuessingLimiter&) = delete;
  GuessingLimiter& operator=(const GuessingLimiter&) = delete;

  // Records a rejected handshake from `peerIp` at `now` and returns how long
  // the answer must wait: zero while the address is within its free
  // rejections, then guessFirstDelay, doubling with each further rejection
  // up to guessMaxDelay. Zero for 127.0.0.1 and ::1, which are not recorded.
  std::chrono::milliseconds Rejected(const std::string& peerIp,
                                     Clock::time_point now = Clock::now()) EXCLUDES(mutex_);

  // A handshake from `peerIp` with the right password at `now`: how long its
  // answer must wait. While the address is being delayed, that is what a
  // rejection would get, and the attempt is recorded as one (Succeeded,
  // once the answer is sent, forgets it); otherwise zero, and nothing is
  // recorded.
  std::chrono::milliseconds RightPassword(const std::string& peerIp,
                                          Clock::time_point now = Clock::now()) EXCLUDES(mutex_);

  // A successful handshake from `peerIp`: its rejections are forgotten.
  void Succeeded(const std::string& peerIp) EXCLUDES(mutex_);

  // How many addresses are remembered now.
  std::size_t Size() const EXCLUDES(mutex_);

 private:
  struct Entry {
    std::string ip;
    // Times of the free rejections within the window, oldest first.
    std::deque<Clock::time_point> recent;
    // Delayed rejections since the address was last quiet for a window.
    int level = 0;
    Clock::time_point last;
  };
  using Entries = std::list<Entry>;

  // Rejected (`right` false) and RightPassword (`right` true).
  std::chrono::milliseconds Attempt(const std::string& peerIp, Clock::time_point now, bool right)
      EXCLUDES(mutex_);
  // The delay of the `level`-th delayed rejection (level >= 1).
  std::chrono::milliseconds DelayOf(int level) const;

  const int freeRejections_;
  const std::chrono::milliseconds window_;
  const std::chrono::milliseconds firstDelay_;
  const std::chrono::milliseconds maxDelay_;
  const std::size_t capacity_;

  mutable Mutex mutex_;
  // Most recently used first.
  Entries entries_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, Entries::iterator> index_ GUARDED_BY(mutex_);
};

}  // namespace gravix
