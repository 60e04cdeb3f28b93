#include "platform/posix/standardoutput.h"

#include <cerrno>
#include <cstdio>

namespace gravix {

int FlushStandardOutput() {
  // Read before anything here can change it: the reason of a write that
  // failed just before.
  const int earlier = errno;
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fflush(stdout) != 0) return errno != 0 ? errno : EIO;
  if (failedBefore || std::ferror(stdout) != 0) return earlier != 0 ? earlier : EIO;
  return 0;
}

}  // namespace gravix
