/*
 * Makes a unique folder under $TMPDIR, or /tmp, with mkdtemp and removes it recursively when the
 * object is destroyed.
 */
#include "tests/support/tempdir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace gravix::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/gravix-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so the pattern is copied into a writable buffer.
  // Trailing slashes were trimmed first, so TMPDIR=/tmp/ gives /tmp/gravix-test-XXXXXX.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create temporary folder " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace gravix::test
