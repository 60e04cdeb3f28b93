/*
 * An empty path and a filesystem error both read as absent; the error_code overload keeps exists
 * from throwing.
 */
#include "platform/posix/pathexists.h"

#include <filesystem>
#include <system_error>

namespace gravix {

bool PathExists(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::exists(path, ignored);
}

}  // namespace gravix
