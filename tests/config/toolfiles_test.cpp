// Where the configuration tool finds its documents and the service program
// and writes its exception log, on real folders; the log's fallback is tried as an unprivileged
// user, for whom an installed program's folder is not writable.
#include "config/toolfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/scopedenv.h"
#include "tests/support/tempdir.h"
#include "tests/support/unprivilegeduser.h"

namespace gravix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ScopedEnv;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(ToolFilesTest, DocumentsBesideTheProgramElseInTheSharedFolder) {
  struct Case {
    const char* name;
    bool beside;
    bool shared;
    bool expectShared;
  };
  const Case cases[] = {
      {"beside the program wins", true, true, false},
      {"beside the program only", true, false, false},
      {"shared folder only", false, true, true},
      {"neither: the path beside the program", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program, shared;
    const std::string programFolder = program.path() + "/";
    const std::string sharedFolder = shared.path() + "/";
    for (const char* doc : {"Gravixcfg.html", "EULA.DOC"}) {
      if (c.beside) Touch(programFolder + doc);
      if (c.shared) Touch(sharedFolder + doc);
      EXPECT_EQ(FindToolFile(doc, programFolder, sharedFolder),
                (c.expectShared ? sharedFolder : programFolder) + doc);
    }
  }

  // A folder of the document's name is no document.
  TempDir program, shared;
  fs::create_directory(program.path() + "/EULA.DOC");
  Touch(shared.path() + "/EULA.DOC");
  EXPECT_EQ(FindToolFile("EULA.DOC", program.path() + "/", shared.path() + "/"),
            shared.path() + "/EULA.DOC");
  EXPECT_EQ(std::string(kSharedDataFolder), "/usr/share/gravix/");
}

// The Versions dialog's service program: beside the tool (a tool copied
// into a folder with its service), else where the packages install it.
TEST(ToolFilesTest, ServerProgramBesideTheToolElseInTheSystemFolder) {
  struct Case {
    const char* name;
    bool beside;
    bool system;
    bool expectSystem;
  };
  const Case cases[] = {
      {"beside the tool wins", true, true, false},
      {"beside the tool only", true, false, false},
      {"system folder only", false, true, true},
      {"neither: the path beside the tool", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program, system;
    const std::string programFolder = program.path() + "/";
    const std::string systemFolder = system.path() + "/";
    if (c.beside) Touch(programFolder + "gravixsrv");
    if (c.system) Touch(systemFolder + "gravixsrv");
    EXPECT_EQ(ServerProgramPath(programFolder, systemFolder),
              (c.expectSystem ? systemFolder : programFolder) + "gravixsrv");
  }
  EXPECT_EQ(std::string(kSystemProgramFolder), "/usr/sbin/");
}

TEST(ToolFilesTest, LogBesideAWritableProgram) {
  TempDir program;
  ScopedEnv state("XDG_STATE_HOME", "/nonexistent/state");
  EXPECT_EQ(ToolLogFolder(program.path() + "/"), program.path() + "/");
  EXPECT_FALSE(fs::exists("/nonexistent/state"));
}

TEST(ToolFilesTest, LogInTheUsersStateFolderWhenTheProgramFolderIsNotWritable) {
  // The program's folder belongs to root and only root may write it; the
  // user's folders are open to the unprivileged user.
  TempDir program, user;
  ASSERT_EQ(chmod(program.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(user.path().c_str(), 0777), 0);
  const std::string programFolder = program.path() + "/";

  struct Case {
    const char* name;
    std::optional<std::string> xdgStateHome;
    std::string expected;
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", user.path() + "/state", user.path() + "/state/gravix/"},
      {"XDG_STATE_HOME unset", std::nullopt, user.path() + "/home/.local/state/gravix/"},
      {"XDG_STATE_HOME relative is ignored", std::string("state"),
       user.path() + "/home/.local/state/gravix/"},
      {"XDG_STATE_HOME empty is ignored", std::string(),
       user.path() + "/home/.local/state/gravix/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv state("XDG_STATE_HOME", c.xdgStateHome);
    ScopedEnv home("HOME", user.path() + "/home");
    std::string folder;
    bool writable = false;
    {
      test::UnprivilegedUser nobody;
      ASSERT_TRUE(nobody.ok()) << nobody.error();
      folder = ToolLogFolder(programFolder);
      // Made as needed, and the user can write the log there.
      writable = std::ofstream(folder + "NetConfigException.txt").good();
    }
    EXPECT_EQ(folder, c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_TRUE(writable);
    fs::remove_all(user.path() + "/state");
    fs::remove_all(user.path() + "/home");
  }
}

}  // namespace
}  // namespace gravix
