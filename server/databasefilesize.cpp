// The lab database file's size from stat(2).
#include "server/databasefilesize.h"

#include <sys/stat.h>

namespace gravix {

std::optional<std::uint64_t> DatabaseFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace gravix
