/*
 * Opens or creates the lock file, then tries a non-blocking exclusive flock, recording in the
 * result how far it got.
 */
#include "platform/posix/filelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace gravix {

FileLockAttempt TryLockFile(const std::string& path) {
  FileLockAttempt attempt;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    attempt.error = errno;
    return attempt;
  }
  attempt.opened = true;
  // If flock fails, the local fd closes on return, so a lost race leaves no descriptor open.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    attempt.error = errno;
    return attempt;
  }
  attempt.fd = std::move(fd);
  return attempt;
}

}  // namespace gravix
