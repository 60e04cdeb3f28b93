// The start-up check of the lab database's write access.
#include "server/databasewriteproblem.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace gravix {

namespace {

// 0 when the effective ids pass `mode` on `path`, else the errno. The check
// uses the effective ids, the ones open(2) will use, and also sees a file
// system mounted read-only (EROFS), as the unit's ProtectSystem= makes every
// folder outside ReadWritePaths=.
int AccessError(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

std::string EffectiveUserName() {
  const uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace

std::string DatabaseFolder(const std::string& databasePath) {
  const std::size_t slash = databasePath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return databasePath.substr(0, slash);
}

std::string DatabaseWriteProblem(const std::string& databasePath) {
  if (databasePath.empty()) return {};
  const int fileError = AccessError(databasePath, W_OK);
  if (fileError == ENOENT) return {};
  const std::string folder = DatabaseFolder(databasePath);
  const int folderError = AccessError(folder, W_OK | X_OK);
  if (fileError == 0 && folderError == 0) return {};

  const std::string user = EffectiveUserName();
  std::string what;
  if (fileError != 0 && folderError != 0) {
    what = "the database " + databasePath + " and its folder " + folder +
           " are not writable by user " + user;
  } else if (fileError != 0) {
    what = "the database " + databasePath + " is not writable by user " + user;
  } else {
    what = "the database folder " + folder + " is not writable by user " + user +
           ", so SQLite cannot make its journal there";
  }
  return what + ": PUT requests will fail (" +
         std::generic_category().message(fileError != 0 ? fileError : folderError) + ")";
}

}  // namespace gravix
