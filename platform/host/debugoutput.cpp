// Debugger output on standard error.
#include "platform/host/debugoutput.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace gravix {

void WriteDebugOutput(const char* text) noexcept {
  // Asked on every call: standard error may be redirected while the
  // process runs, and the check costs one system call.
  if (::isatty(STDERR_FILENO) != 1) return;
  try {
    std::string line = text != nullptr ? text : "";
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Out of memory for a trace line: the trace is not worth a failure.
  }
}

}  // namespace gravix
