// The installed packages across the machine's life: the enabled unit starts
// by itself at the next boot, and purging the packages ends the service and
// leaves nothing of them but the lab folder (with the database), the system
// user and what the administrator put under /etc/gravix. (Test files run in
// name order, so the purge comes last and no later test has to install the
// packages again; each would.)
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/servicelogs.h"
#include "tests/systemd/gravixmachine.h"

namespace fs = std::filesystem;

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

using PackageLifecycle = GravixMachineTest;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Whether `path` in the overlay's upper layer is a whiteout: the mark of a
// file of the host image that the machine deleted.
bool Whiteout(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_character_file(status);
}

TEST_F(PackageLifecycle, TheEnabledUnitStartsAtTheNextBoot) {
  EXPECT_TRUE(machine().systemd().PowerOff()) << "the machine did not power off by itself";
  machine().systemd().Boot();

  // Nobody starts it: the boot does.
  EXPECT_TRUE(machine().WaitForActiveState("active", 60s))
      << machine().Run({"systemctl", "status", "--no-pager", "gravix"}).out;
  EXPECT_TRUE(WaitUntil([&] { return machine().Accepts(); }, 60s));
  const CommandResult run = machine().Client({"summary", "XP0005"});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.out, machine().Sql("SELECT summary FROM xp_tbl WHERE experimentid = 'XP0005'"));
}

TEST_F(PackageLifecycle, PurgeLeavesOnlyTheLabFolderTheUserAndTheAdministratorsKeys) {
  std::vector<std::string> query = {"dpkg-query", "-L"};
  query.insert(query.end(), std::begin(GravixMachine::kPackages),
               std::end(GravixMachine::kPackages));
  const std::vector<std::string> packaged = Lines(machine().Must(query));
  ASSERT_FALSE(packaged.empty());
  const std::string rows = machine().Sql("SELECT count(*) FROM xp_tbl");
  // The TLS port's CA key, which no package made: it stays, with its folder.
  const std::string key = "/etc/gravix/tls/lab-ca.key";
  machine().Must({"mkdir", "-p", "/etc/gravix/tls"});
  machine().Must({"sh", "-c", "umask 077 && echo 'the lab CA key' > " + key});
  // The service's logs, which the purge removes.
  machine().Must({"sh", "-c", "test -d /var/log/gravix && touch /var/log/gravix/NetException.txt"});

  std::vector<std::string> purgeArgs = {"apt-get", "purge", "-y"};
  purgeArgs.insert(purgeArgs.end(), std::begin(GravixMachine::kPackages),
                   std::end(GravixMachine::kPackages));
  const CommandResult purge = machine().Run(purgeArgs, Within(300s));
  ASSERT_EQ(purge.exitCode, 0) << purge.Describe();

  EXPECT_NE(machine().Run({"pgrep", "-u", "gravix"}).exitCode, 0)
      << "a process of user gravix is left";
  EXPECT_NE(machine().Run({"pgrep", "-x", "gravixsrv"}).exitCode, 0) << "gravixsrv still runs";
  EXPECT_FALSE(machine().Accepts());
  EXPECT_NE(machine().UnitProperty("LoadState"), "loaded");

  // Every packaged file is gone, and so are the configuration and the logs;
  // the lab folder keeps the database, /etc/gravix the key, and the user
  // stays.
  const std::set<std::string> kept = {"/var/lib/gravix", GravixMachine::kLabFolder, "/etc/gravix"};
  for (const std::string& path : packaged) {
    if (path.find("gravix") == std::string::npos || kept.count(path) != 0) continue;
    EXPECT_NE(machine().Run({"test", "-e", path}).exitCode, 0) << path << " is left";
  }
  for (const char* path :
       {"/var/log/gravix", "/etc/systemd/system/multi-user.target.wants/gravix.service"}) {
    EXPECT_NE(machine().Run({"test", "-e", path}).exitCode, 0) << path << " is left";
  }
  EXPECT_EQ(machine().Run({"find", "/etc/gravix"}).out,
            "/etc/gravix\n/etc/gravix/tls\n" + key + "\n");
  EXPECT_EQ(machine().Run({"cat", key}).out, "the lab CA key\n");
  EXPECT_EQ(machine().Run({"stat", "-c", "%a", key}).out, "600\n");
  EXPECT_EQ(machine().Sql("SELECT count(*) FROM xp_tbl"), rows);
  EXPECT_EQ(machine().Run({"getent", "passwd", "gravix"}).exitCode, 0);

  // What the machine wrote is its overlay's upper layer: no other path
  // that names gravix may be left there (deleted files of the host image
  // show as whiteouts). Besides the lab folder and the tests' own copies of
  // the packages, man-db's cache of formatted pages may keep one; its own
  // clean-up job removes those of every removed package. /etc/gravix holds
  // the key alone (checked above).
  const fs::path upper = fs::path(machine().systemd().folder()) / "upper";
  const std::vector<std::string> allowed = {"var/lib/gravix", "root/gravix-test", "var/cache/man",
                                            "etc/gravix"};
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), upper).string();
    bool isAllowed = false;
    for (const std::string& prefix : allowed) {
      if (relative == prefix || relative.starts_with(prefix + "/")) isAllowed = true;
    }
    if (isAllowed) {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::path(relative).filename().string().find("gravix") != std::string::npos &&
        !Whiteout(it->path())) {
      left.push_back(relative);
    }
  }
  EXPECT_TRUE(left.empty()) << "left after the purge: " << testing::PrintToString(left);
}

}  // namespace
}  // namespace gravix::test
