/*
 * Rate-limits descriptor-shortage reports: failures inside the interval are only counted, and the
 * next report carries that count. The text is built under the mutex and handed to the reporter
 * after the lock is released.
 */
#include "server/descriptorshortage.h"

#include <cerrno>
#include <cstring>

namespace gravix {

bool DescriptorShortage::Failed(int error, std::string_view what, Clock::time_point now) {
  if (error != EMFILE && error != ENFILE) return false;
  std::string text;
  {
    MutexLock lock(mutex_);
    // The first shortage always reports, because lastReport_ starts unset.
    if (lastReport_ && now - *lastReport_ < interval_) {
      ++unreported_;
      return true;
    }
    text = "Gravix: out of file descriptors when " + std::string(what) + ": " +
           std::strerror(error) + "; connections are refused and requests fail until others end";
    if (unreported_ > 0)
      text += " (" + std::to_string(unreported_) + " more since the last report)";
    unreported_ = 0;
    lastReport_ = now;
  }
  if (report_) report_(text);
  return true;
}

}  // namespace gravix
