#include "client/passwordfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/uniquefd.h"

namespace gravix {
namespace {

PasswordFileResult Ignored(const std::string& path, const std::string& why) {
  PasswordFileResult result;
  result.warning = "ignoring password file " + path + ": " + why;
  return result;
}

}  // namespace

std::optional<std::string> PasswordFilePath(const char* passfile, const char* home) {
  if (passfile != nullptr && *passfile != '\0') return std::string(passfile);
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + kDefaultPasswordFileName;
}

PasswordFileResult ReadPasswordFile(const std::string& path) {
  // Opened without waiting, so that a FIFO or a device named by mistake
  // cannot hold the program; the checks below then run on the file opened,
  // not on whatever the name points to a moment later.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Ignored(path, std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return Ignored(path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return Ignored(path, "it is not a regular file");
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Ignored(path,
                   "group or others have access to it; permissions should be u=rw (0600) or less");
  }

  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ignored(path, std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Only the first line is wanted.
    if (text.find('\n') != std::string::npos) break;
  }
  if (text.empty()) return {};
  PasswordFileResult result;
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  result.password = std::move(line);
  return result;
}

}  // namespace gravix
