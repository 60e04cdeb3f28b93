// The start-up warning of a lab database that the server's user cannot
// write: the real gravixsrv, run as an unprivileged user on a real database
// whose file or folder permissions refuse it, says so once in its event log
// and in its status line, and PUT then fails as the warning says.
#include "server/databasewriteproblem.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"
#include "tests/support/unprivilegeduser.h"

namespace gravix::test {
namespace {

constexpr uid_t kNobody = 65534;

// The user the server runs as: nobody when the tests run as root.
std::string ServerUserName() {
  const passwd* entry = ::getpwuid(::geteuid() == 0 ? kNobody : ::geteuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(kNobody);
}

// Gives `path` to the server's user (when the tests run as root) with `mode`.
void GiveToServer(const std::string& path, mode_t mode) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Makes a folder writable again when it goes, so that the temporary folder
// can be removed also by a user who is not root.
class WritableAgain {
 public:
  explicit WritableAgain(std::string path) : path_(std::move(path)) {}
  ~WritableAgain() { ::chmod(path_.c_str(), 0755); }
  WritableAgain(const WritableAgain&) = delete;
  WritableAgain& operator=(const WritableAgain&) = delete;

 private:
  std::string path_;
};

TEST(DatabaseFolderTest, IsThePathUpToItsLastSlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/var/lib/gravix/lab/Vennor.sqb", "/var/lib/gravix/lab"},
      {"/srv/lab//Vennor.sqb", "/srv/lab/"},
      {"/Vennor.sqb", "/"},
      {"lab/Vennor.sqb", "lab"},
      {"Vennor.sqb", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DatabaseFolder(c.path), c.folder);
  }
}

TEST(DatabaseWriteProblemTest, AMissingDatabaseIsLeftToTheOperations) {
  TempDir dir;
  EXPECT_EQ(DatabaseWriteProblem(dir.path() + "/Vennor.sqb"), "");
  EXPECT_EQ(DatabaseWriteProblem(""), "");
}

TEST(DatabaseWriteProblemTest, TheServerWarnsOnceAtStartWhenPutWillFail) {
  const std::string user = ServerUserName();
  const struct {
    const char* what;
    mode_t fileMode;
    mode_t folderMode;
    // The warning's text, from the database's and its folder's paths; empty
    // when the server must not warn.
    std::function<std::string(const std::string& db, const std::string& folder)> warning;
  } cases[] = {
      {"writable", 0644, 0755, [](const std::string&, const std::string&) { return ""; }},
      {"read-only file", 0444, 0755,
       [&](const std::string& db, const std::string&) {
         return "the database " + db + " is not writable by user " + user +
                ": PUT requests will fail (Permission denied)";
       }},
      {"read-only folder", 0644, 0555,
       [&](const std::string&, const std::string& folder) {
         return "the database folder " + folder + " is not writable by user " + user +
                ", so SQLite cannot make its journal there: PUT requests will fail (Permission "
                "denied)";
       }},
      {"read-only file and folder", 0444, 0555,
       [&](const std::string& db, const std::string& folder) {
         return "the database " + db + " and its folder " + folder + " are not writable by user " +
                user + ": PUT requests will fail (Permission denied)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string lab = dir.path() + "/lab";
    std::filesystem::create_directory(lab);
    const int port = FindFreePort();
    const std::string db = MakeLabDatabase(lab, {"--port", std::to_string(port)});
    // The program folder holds the server's own files: its user writes there.
    GiveToServer(dir.path(), 0755);
    GiveToServer(db, c.fileMode);
    GiveToServer(lab, c.folderMode);
    WritableAgain restore(lab);
    {
      UnprivilegedUser probe;
      ASSERT_TRUE(probe.ok()) << probe.error();
      if (::access(dir.path().c_str(), W_OK | X_OK) != 0)
        GTEST_SKIP() << "the server's user cannot reach " << dir.path() << " (TMPDIR)";
    }

    ServerOptions options = DefaultOptions(dir.path(), port);
    options.labPath = lab + "/";
    options.unprivileged = true;
    ServerProcess server(options);
    ASSERT_TRUE(server.Running()) << server.StderrText();

    const std::string warning = c.warning(db, lab);
    const std::string status = "listening on port " + std::to_string(port) + ", database " + db;
    if (warning.empty()) {
      EXPECT_EQ(EventEntries(server.EventLogText()), std::vector<std::string>{});
      EXPECT_NE(server.StderrText().find(status + "\n"), std::string::npos) << server.StderrText();
    } else {
      EXPECT_EQ(EventEntries(server.EventLogText()),
                std::vector<std::string>{"WARNING Gravix: Gravix: " + warning});
      EXPECT_NE(server.StderrText().find(status + "; warning: " + warning + "\n"),
                std::string::npos)
          << server.StderrText();
    }

    // What the warning foretells: a PUT fails, as an SQLite failure.
    RawClient client(port);
    ASSERT_EQ(client.Handshake("ravenbox"), 0);
    client.SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=checked XTRA2=");
    EXPECT_EQ(client.ReadInteger(), warning.empty() ? 0 : -201);
    if (!warning.empty()) {
      EXPECT_TRUE(server.WaitForEventLog("ERROR Gravix: Gravix UpdateStatusXDB SQLite exception: "))
          << server.EventLogText();
    }
    EXPECT_EQ(server.Stop(), 0);
  }
}

}  // namespace
}  // namespace gravix::test
