// An exclusive flock(2) lock on a lock file, taken without waiting. Safe
// from any thread; each call opens its own descriptor, so two calls in one
// process exclude each other as two processes do.
#pragma once

#include <string>

#include "platform/posix/uniquefd.h"

namespace gravix {

struct FileLockAttempt {
  // Holds the lock while open (closing it releases the lock, as does the
  // death of the process); -1 when the lock was not taken.
  UniqueFd fd;
  // Whether the file could be opened; when it could and fd is -1, flock
  // failed (EWOULDBLOCK: someone else holds the lock).
  bool opened = false;
  // errno of the step that failed; 0 when the lock is held.
  int error = 0;
};

// Opens `path` (created with mode 0644 when missing, close-on-exec) and
// takes LOCK_EX | LOCK_NB on it.
FileLockAttempt TryLockFile(const std::string& path);

}  // namespace gravix
