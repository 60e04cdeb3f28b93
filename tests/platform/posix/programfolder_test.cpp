#include "platform/posix/programfolder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A copy of this test program started with GRAVIX_PROGRAM_FOLDER_OUT set
// writes its program folder to that file (its program path, with
// GRAVIX_PROGRAM_PATH_OUT) and ends before any test runs.
const bool kChildReported = [] {
  const char* out = std::getenv("GRAVIX_PROGRAM_FOLDER_OUT");
  if (out == nullptr) return false;
  {
    std::ofstream file(out, std::ios::binary);
    file << (std::getenv("GRAVIX_PROGRAM_PATH_OUT") ? gravix::ProgramPath()
                                                    : gravix::ProgramFolder());
  }
  std::_Exit(0);
}();

// Starts program with the given current folder and returns what it wrote as
// its program folder.
std::string RunChild(const std::string& program, const std::string& cwd, const std::string& out,
                     bool reportPath = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("GRAVIX_PROGRAM_FOLDER_OUT", out.c_str(), 1);
    if (reportPath) setenv("GRAVIX_PROGRAM_PATH_OUT", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  int status = 0;
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream file(out, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ProgramFolderTest, IsTheFolderOfThisExecutable) {
  ASSERT_FALSE(kChildReported);
  std::string expected = fs::canonical(GRAVIX_BIN_DIR).string() + "/";
  EXPECT_EQ(expected, gravix::ProgramFolder());
}

TEST(ProgramFolderTest, DoesNotFollowTheCurrentFolder) {
  gravix::test::TempDir elsewhere;
  fs::path before = fs::current_path();
  std::string folder = gravix::ProgramFolder();
  fs::current_path(elsewhere.path());
  std::string after = gravix::ProgramFolder();
  fs::current_path(before);
  EXPECT_EQ(folder, after);
  EXPECT_NE(elsewhere.path() + "/", after);
}

TEST(ProgramFolderTest, MovesWithACopyOfTheProgram) {
  gravix::test::TempDir dir;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The kernel reports resolved paths, so compare against the resolved base.
  const std::string base = fs::canonical(dir.path()).string();
  const std::string copyFolder = base + "/a folder with blanks";
  const std::string linkFolder = base + "/links";
  const std::string cwd = base + "/cwd";
  for (const auto& f : {copyFolder, linkFolder, cwd}) fs::create_directory(f);
  fs::copy_file(self, copyFolder + "/copy");
  fs::create_symlink(copyFolder + "/copy", linkFolder + "/link");

  const struct {
    std::string program;
    std::string expected;
  } cases[] = {
      {copyFolder + "/copy", copyFolder + "/"},
      // A link is resolved: the program lives where the file is.
      {linkFolder + "/link", copyFolder + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string out = base + "/out.txt";
    fs::remove(out);
    EXPECT_EQ(c.expected, RunChild(c.program, cwd, out));
  }
}

// The path is read whatever its length: a copy deep below folders with long
// names reports its full path, the folder being the path up to its last "/".
TEST(ProgramFolderTest, ProgramPathIsTheWholeResolvedPath) {
  EXPECT_EQ(gravix::ProgramPath(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(gravix::ProgramPath().rfind(gravix::ProgramFolder(), 0), 0u);

  gravix::test::TempDir dir;
  std::string folder = fs::canonical(dir.path()).string();
  for (int i = 0; i < 12; ++i) folder += "/" + std::string(200, static_cast<char>('a' + i));
  fs::create_directories(folder);
  const std::string copy = folder + "/copy";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  ASSERT_GT(copy.size(), 2400u);
  EXPECT_EQ(RunChild(copy, dir.path(), dir.path() + "/out.txt", true), copy);
}

}  // namespace
