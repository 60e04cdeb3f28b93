// Debugger output on standard error.
#include "platform/debugoutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

void OutputDebugStringA(const char* text) noexcept {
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
