#include "platform/posix/programfolder.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace gravix {

std::string ProgramPath() {
  // readlink does not say whether the path was cut short, so grow the
  // buffer until the result leaves room to spare.
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot resolve /proc/self/exe");
    }
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    throw std::system_error(ENOENT, std::generic_category(),
                            "executable path has no folder: " + path);
  }
  return path.substr(0, slash + 1);
}

}  // namespace gravix
