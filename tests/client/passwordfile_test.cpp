// The password file on real files in a temporary folder: which line is the
// password, which files are ignored and with which warning.
#include "client/passwordfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using namespace std::string_literals;

// The file is written in binary, truncating mode, then chmod sets the exact permission bits
// whatever the umask is. It throws if chmod fails and returns the path so calls can be chained.
std::string WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
  return path;
}

// This is the exact warning expected for a file that group or others can access.
std::string AccessWarning(const std::string& path) {
  return "ignoring password file " + path +
         ": group or others have access to it; permissions should be u=rw (0600) or less";
}

// Only the first line counts, and only a single CR directly before the LF is removed. Other bytes
// are kept, including blanks, CR and NUL. An empty file gives no password, but an empty first line
// gives the empty password. None of these modes gives a warning.
TEST(PasswordFileTest, FirstLineIsThePassword) {
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
    std::optional<std::string> password;
  } cases[] = {
      {"line with LF", "ravenbox\n", 0600, "ravenbox"},
      {"line with CR LF, more lines after it", "ravenbox\r\nsecond\n", 0600, "ravenbox"},
      {"no line end", "ravenbox", 0600, "ravenbox"},
      {"CR alone at the end stays inside the line", "raven\rbox\r", 0600, "raven\rbox"},
      {"only the CR right before the LF goes", "ravenbox\r\r\n", 0600, "ravenbox\r"},
      {"blanks kept", " raven box \n", 0600, " raven box "},
      {"NUL byte kept", "raven\0box\n"s, 0600, "raven\0box"s},
      {"empty first line is an empty password", "\nravenbox\n", 0600, ""},
      {"empty file holds no line", "", 0600, std::nullopt},
      {"read-only for the owner", "ravenbox\n", 0400, "ravenbox"},
      {"owner execute bit is no one else's access", "ravenbox\n", 0700, "ravenbox"},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file name, because reopening the 0400 file of an earlier case for
    // writing would fail.
    const std::string path =
        WriteFile(dir.path() + "/pass" + std::to_string(n++), c.content, c.mode);
    const PasswordFileResult result = ReadPasswordFile(path);
    EXPECT_EQ(result.password, c.password);
    EXPECT_EQ(result.warning, std::nullopt);
  }
  // A long first line is read whole.
  const std::string longLine(10000, 'p');
  // A first line of 10000 bytes must come back whole, without the "x" on the next line.
  EXPECT_EQ(ReadPasswordFile(WriteFile(dir.path() + "/long", longLine + "\nx", 0600)).password,
            longLine);
}

TEST(PasswordFileTest, FilesOthersCanReachAreIgnoredWithAWarning) {
  test::TempDir dir;
  // Each mode gives group or others one or more bits; every one must yield no password and the
  // warning. Every mode keeps owner write, so the same file can be rewritten.
  for (const mode_t mode : {0640, 0604, 0644, 0620, 0602, 0610, 0601, 0666}) {
    SCOPED_TRACE(mode);
    const std::string path = WriteFile(dir.path() + "/pass", "ravenbox\n", mode);
    const PasswordFileResult result = ReadPasswordFile(path);
    EXPECT_EQ(result.password, std::nullopt);
    EXPECT_EQ(result.warning, AccessWarning(path));
  }
}

TEST(PasswordFileTest, MissingFilesFoldersAndFifosGiveNoPasswordAndLinksAreFollowed) {
  test::TempDir dir;
  {
    SCOPED_TRACE("missing file: nothing, silently");
    const PasswordFileResult result = ReadPasswordFile(dir.path() + "/none");
    EXPECT_EQ(result.password, std::nullopt);
    EXPECT_EQ(result.warning, std::nullopt);
    // A path under a missing folder is also silent.
    EXPECT_EQ(ReadPasswordFile(dir.path() + "/none/deeper").warning, std::nullopt);
  }
  {
    SCOPED_TRACE("a folder");
    const std::string path = dir.path() + "/folder";
    std::filesystem::create_directory(path);
    const PasswordFileResult result = ReadPasswordFile(path);
    EXPECT_EQ(result.password, std::nullopt);
    EXPECT_EQ(result.warning, "ignoring password file " + path + ": it is not a regular file");
  }
  {
    // Opening a FIFO for reading can block until a writer appears; the 5 s bound checks that the
    // reader returns first.
    SCOPED_TRACE("a FIFO nobody writes to is not waited on");
    const std::string path = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const PasswordFileResult result = ReadPasswordFile(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.password, std::nullopt);
    EXPECT_EQ(result.warning, "ignoring password file " + path + ": it is not a regular file");
  }
  {
    SCOPED_TRACE("a symbolic link is followed to the file it names");
    const std::string target = WriteFile(dir.path() + "/target", "ravenbox\n", 0600);
    const std::string link = dir.path() + "/link";
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(ReadPasswordFile(link).password, "ravenbox");
    ::chmod(target.c_str(), 0644);
    // After the target is opened to others, the warning names the link path as given, not the
    // target.
    EXPECT_EQ(ReadPasswordFile(link).warning, AccessWarning(link));
  }
}

// nullptr stands for an unset variable; an empty GRAVIX_PASSFILE falls back to the home folder,
// and no home folder, or an empty one, gives no path at all.
TEST(PasswordFileTest, PathIsGravixPassfileOrTheFileInTheHomeFolder) {
  const struct {
    const char* name;
    const char* passfile;
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"GRAVIX_PASSFILE wins", "/etc/lab/pass", "/home/ana", "/etc/lab/pass"},
      {"relative GRAVIX_PASSFILE kept as given", "pass.txt", "/home/ana", "pass.txt"},
      {"default in the home folder", nullptr, "/home/ana", "/home/ana/.gravixpass"},
      {"home with a trailing slash", nullptr, "/home/ana/", "/home/ana/.gravixpass"},
      {"empty GRAVIX_PASSFILE counts as unset", "", "/root", "/root/.gravixpass"},
      {"no home folder", nullptr, nullptr, std::nullopt},
      {"empty home folder", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PasswordFilePath(c.passfile, c.home), c.path);
  }
}

}  // namespace
}  // namespace gravix
