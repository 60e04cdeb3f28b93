// Reports the process running out of file descriptors (EMFILE, ENFILE) at
// accept or at a database open: one event-log warning at most once per
// interval, however many failures there are, so that a flood that keeps the
// process at its limit cannot flood the log as well.
//
// Threading: every function is safe from any thread; the warning is
// written after the lock is released.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/mutex.h"

namespace gravix {

class DescriptorShortage {
 public:
  using Clock = std::chrono::steady_clock;
  using Reporter = std::function<void(const std::string& text)>;

  DescriptorShortage(std::chrono::milliseconds interval, Reporter report)
      : interval_(interval), report_(std::move(report)) {}
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // `error` (an errno value) ended `what` ("accepting a connection", say).
  // Returns whether it is a shortage of descriptors, which is then reported
  // unless one was within the interval before `now`; other errors are left
  // to the caller.
  bool Failed(int error, std::string_view what, Clock::time_point now = Clock::now())
      EXCLUDES(mutex_);

 private:
  const std::chrono::milliseconds interval_;
  const Reporter report_;
  Mutex mutex_;
  std::optional<Clock::time_point> lastReport_ GUARDED_BY(mutex_);
  // Shortages since the last report that were not reported.
  int unreported_ GUARDED_BY(mutex_) = 0;
};

}  // namespace gravix
