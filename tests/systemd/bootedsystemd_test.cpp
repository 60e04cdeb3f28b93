// The harness itself: a systemd booted in private namespaces runs as PID 1
// of its own machine, never touches the host's /tmp, keeps its disk across
// a reboot, and does not outlive the process that booted it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/bootedsystemd.h"
#include "tests/support/filetext.h"
#include "tests/support/installedservice.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

using gravix::test::ReadFile;

class BootedSystemdTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = BootedSystemd::Unavailable(GRAVIX_SYSTEMD_WORK_DIR);
    if (!reason.empty()) GTEST_SKIP() << "no systemd machine can be booted here: " << reason;
  }
  const std::string folder_ = std::string(GRAVIX_SYSTEMD_WORK_DIR) + "/harness";
};

TEST_F(BootedSystemdTest, RunsItsOwnMachineAndLeavesTheHostsTmpAlone) {
  // A file of the host's /tmp, which a systemd booted on the host's own
  // file system would delete.
  const TempDir hostTmp;
  const std::string hostMarker = hostTmp.path() + "/host-marker";
  std::ofstream(hostMarker) << "host";
  const std::string insideMarker =
      "/tmp/" + fs::path(hostTmp.path()).filename().string() + "-inside";
  {
    BootedSystemd machine(folder_);
    machine.Boot();
    const struct {
      std::vector<std::string> argv;
      int exitCode;
      std::string out;
    } cases[] = {
        {{"cat", "/proc/1/comm"}, 0, "systemd\n"},
        {{"test", "-e", hostMarker}, 1, ""},
        {{"sh", "-c", "echo inside > " + insideMarker + " && echo kept > /var/tmp/harness-marker"},
         0,
         ""},
        {{"systemctl", "is-enabled", "console-getty.service"}, 1, "masked\n"},
        {{"findmnt", "-n", "-o", "FSTYPE", "/"}, 0, "overlay\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.argv[0] + " " + c.argv.back());
      const CommandResult run = machine.Run(c.argv);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
      EXPECT_EQ(run.out, c.out);
    }
    const CommandResult nobody = machine.RunAs("nobody", {"id", "-u"});
    EXPECT_EQ(nobody.out, "65534\n") << nobody.Describe();
    EXPECT_FALSE(fs::exists(insideMarker)) << "the machine wrote into the host's /tmp";

    EXPECT_TRUE(machine.PowerOff());
    EXPECT_FALSE(machine.booted());
    EXPECT_EQ(ReadFile(hostMarker), "host");

    // A reboot over the same disk: /var keeps what was written, /tmp is new.
    machine.Boot();
    EXPECT_EQ(machine.Run({"cat", "/var/tmp/harness-marker"}).out, "kept\n");
    EXPECT_EQ(machine.Run({"test", "-e", insideMarker}).exitCode, 1);
  }
  EXPECT_FALSE(fs::exists(folder_)) << "the work folder is left";
  EXPECT_EQ(ReadFile(hostMarker), "host");
}

TEST_F(BootedSystemdTest, EndsWhenTheProcessThatBootedItDies) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Boots, reports systemd's process id and waits to be killed, as a
    // test killed at its time limit would.
    close(pipeFds[0]);
    pid_t pid = -1;
    try {
      static BootedSystemd machine(folder_);
      machine.Boot();
      pid = machine.systemdPid();
    } catch (const std::exception&) {
    }
    if (write(pipeFds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    for (;;) pause();
  }
  close(pipeFds[1]);
  pid_t systemd = -1;
  const ssize_t got = read(pipeFds[0], &systemd, sizeof systemd);
  close(pipeFds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof systemd));
  ASSERT_GT(systemd, 0) << "the child could not boot";
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(systemd); }, 30s))
      << "systemd (pid " << systemd << ") outlived the process that booted it";
  if (!ProcessGone(systemd)) kill(systemd, SIGKILL);
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace
}  // namespace gravix::test
