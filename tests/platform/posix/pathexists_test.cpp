/*
 * PathExists is checked against entries made in a fresh temporary folder: a file, a folder, a link
 * to the file and a link to a target that is never created. Links are followed, so the dangling
 * one counts as missing, while an empty path and a path below a regular file both come out false.
 */
#include "platform/posix/pathexists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

namespace fs = std::filesystem;

TEST(PathExistsTest, TellsExistingEntriesFromMissingOnes) {
  test::TempDir dir;
  const std::string file = dir.path() + "/Vennor.sqb";
  std::ofstream(file) << "x";
  fs::create_directory(dir.path() + "/folder");
  fs::create_symlink(file, dir.path() + "/good-link");
  fs::create_symlink(dir.path() + "/gone", dir.path() + "/dangling-link");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {"", false},
      {file, true},
      {dir.path() + "/folder", true},
      {dir.path() + "/good-link", true},
      {dir.path() + "/dangling-link", false},
      {dir.path() + "/missing.sqb", false},
      {file + "/below-a-file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathExists(c.path), c.exists);
  }
}

}  // namespace
}  // namespace gravix
