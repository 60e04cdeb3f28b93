// A unique temporary folder for one test, removed with everything in it when
// the object goes out of scope. Not shared between threads.
#pragma once

#include <string>

namespace gravix::test {

class TempDir {
 public:
  // Creates a fresh folder under $TMPDIR (or /tmp when unset or empty).
  // Throws std::runtime_error when the folder cannot be made.
  TempDir();
  // Removes the folder recursively; errors are ignored so that a test's
  // own failure is not hidden by a cleanup failure.
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace gravix::test
