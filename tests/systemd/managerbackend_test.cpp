// The service manager layer on a machine that runs systemd: gravixsrv
// --install and --uninstall enable and disable the packaged unit, with the
// layer's failure values, and the configuration tool's Server page calls
// (state, start with its check points, stop) drive the real unit.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"
#include "tests/support/servicelogs.h"
#include "tests/systemd/gravixmachine.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

using ServiceManagerBackend = GravixMachineTest;

constexpr char kRoot[] = "root";
constexpr char kNobody[] = "nobody";

struct ServiceStatusLine {
  unsigned state = 0;
  unsigned checkPoint = 0;
  unsigned waitHint = 0;
};

// What gravix-servicecontrol-probe printed: the statuses it saw, and
// whether it ended with "ok" (error 0) or "failed error=E".
struct ProbeRun {
  std::vector<ServiceStatusLine> statuses;
  bool ok = false;
  unsigned error = 0;
  std::string text;
};

ProbeRun Probe(GravixMachine& machine, const std::string& user, const std::string& command) {
  const std::vector<std::string> argv = {
      std::string(GravixMachine::kStaging) + "/gravix-servicecontrol-probe", command, "Gravix"};
  const CommandOptions options = Within(120s);
  const CommandResult result =
      user == kRoot ? machine.Run(argv, options) : machine.systemd().RunAs(user, argv, options);
  ProbeRun run;
  run.text = result.Describe();
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    ServiceStatusLine status;
    if (std::sscanf(line.c_str(), "status state=%u checkpoint=%u waithint=%u", &status.state,
                    &status.checkPoint, &status.waitHint) == 3) {
      run.statuses.push_back(status);
    } else if (line == "ok") {
      run.ok = true;
    } else {
      std::sscanf(line.c_str(), "failed error=%u", &run.error);
    }
  }
  return run;
}

TEST_F(ServiceManagerBackend, InstallAndUninstallEnableAndDisableThePackagedUnit) {
  // One machine, one sequence: each step starts from the state the one
  // before it left.
  const struct {
    const char* user;
    const char* option;
    unsigned error;       // 0: succeeds
    const char* enabled;  // systemctl is-enabled gravix afterwards
  } steps[] = {
      {kNobody, "--uninstall", ERROR_ACCESS_DENIED, "enabled"},
      {kRoot, "--install", ERROR_SERVICE_EXISTS, "enabled"},
      {kRoot, "--uninstall", 0, "disabled"},
      {kRoot, "--uninstall", ERROR_SERVICE_DOES_NOT_EXIST, "disabled"},
      {kNobody, "--install", ERROR_ACCESS_DENIED, "disabled"},
      {kRoot, "--install", 0, "enabled"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.user) + " gravixsrv " + step.option);
    const std::vector<std::string> argv = {"/usr/sbin/gravixsrv", step.option};
    const CommandResult run = step.user == std::string(kRoot)
                                  ? machine().Run(argv)
                                  : machine().systemd().RunAs(step.user, argv);
    if (step.error == 0) {
      EXPECT_EQ(run.exitCode, 0) << run.Describe();
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.Describe();
      EXPECT_NE(run.err.find(ServiceErrorText(step.error)), std::string::npos)
          << "expected \"" << ServiceErrorText(step.error) << "\"\n"
          << run.Describe();
    }
    EXPECT_EQ(machine().Run({"systemctl", "is-enabled", "gravix"}).out,
              std::string(step.enabled) + "\n");

    if (step.error == 0 && step.option == std::string("--uninstall")) {
      // The running service was stopped; the package's own unit stays.
      EXPECT_EQ(machine().UnitProperty("ActiveState"), "inactive");
      EXPECT_FALSE(machine().Accepts());
      EXPECT_EQ(machine().Run({"test", "-f", GravixMachine::kUnitFile}).exitCode, 0);
      EXPECT_EQ(machine().Run({"test", "-e", "/etc/systemd/system/gravix.service"}).exitCode, 1);
    }
    if (step.error == 0 && step.option == std::string("--install")) {
      // The package's unit runs this very program: it is enabled, not
      // copied, and not started.
      EXPECT_NE(run.out.find(GravixMachine::kUnitFile), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("systemctl start gravix"), std::string::npos) << run.out;
      EXPECT_EQ(machine().Run({"test", "-e", "/etc/systemd/system/gravix.service"}).exitCode, 1);
      EXPECT_EQ(machine().UnitProperty("ActiveState"), "inactive");
      EXPECT_NE(machine().UnitProperty("Description").find("Vexalin C"), std::string::npos)
          << machine().UnitProperty("Description");
    }
  }
  machine().Must({"systemctl", "start", "gravix"});
  const CommandResult run = machine().Client({"summary", "XP0003"});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
}

TEST_F(ServiceManagerBackend, ServerPageCallsReadStartAndStopTheUnit) {
  // Running: the state and the unit's main process.
  ProbeRun state = Probe(machine(), kRoot, "state");
  ASSERT_TRUE(state.ok) << state.text;
  ASSERT_EQ(state.statuses.size(), 1u);
  EXPECT_EQ(state.statuses[0].state, SERVICE_RUNNING);
  EXPECT_NE(state.text.find("pid=" + machine().UnitProperty("MainPID")), std::string::npos)
      << state.text;

  // Reading needs no rights; starting and stopping do.
  state = Probe(machine(), kNobody, "state");
  EXPECT_TRUE(state.ok) << state.text;
  const ProbeRun refused = Probe(machine(), kNobody, "stop");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, ERROR_ACCESS_DENIED) << refused.text;
  EXPECT_EQ(machine().UnitProperty("ActiveState"), "active");

  // Stop: accepted at once; the unit ends.
  const ProbeRun stop = Probe(machine(), kRoot, "stop");
  EXPECT_TRUE(stop.ok) << stop.text;
  EXPECT_TRUE(machine().WaitForActiveState("inactive"));
  state = Probe(machine(), kRoot, "state");
  ASSERT_EQ(state.statuses.size(), 1u) << state.text;
  EXPECT_EQ(state.statuses[0].state, SERVICE_STOPPED);
  const ProbeRun stopAgain = Probe(machine(), kRoot, "stop");
  EXPECT_EQ(stopAgain.error, ERROR_SERVICE_NOT_ACTIVE) << stopAgain.text;
  EXPECT_EQ(Probe(machine(), kNobody, "start").error, ERROR_ACCESS_DENIED);

  {
    // A start that takes a while: the page sees start pending with its
    // check point raised by one per query and a one-second wait hint, then
    // running.
    const GravixMachine::DropIn slow(machine(), "slow-start",
                                     "[Service]\nExecStartPre=/bin/sleep 3\n");
    const ProbeRun start = Probe(machine(), kRoot, "start");
    EXPECT_TRUE(start.ok) << start.text;
    ASSERT_GE(start.statuses.size(), 3u) << start.text;
    for (std::size_t i = 0; i + 1 < start.statuses.size(); ++i) {
      SCOPED_TRACE("status " + std::to_string(i));
      EXPECT_EQ(start.statuses[i].state, SERVICE_START_PENDING);
      EXPECT_EQ(start.statuses[i].waitHint, 1000u);
      if (i > 0) {
        EXPECT_EQ(start.statuses[i].checkPoint, start.statuses[i - 1].checkPoint + 1);
      }
    }
    EXPECT_EQ(start.statuses.back().state, SERVICE_RUNNING);
    EXPECT_TRUE(machine().Accepts());
  }

  {
    // A start that never gets ready is ended by systemd's own start limit;
    // the page's wait ends with it.
    machine().Must({"systemctl", "stop", "gravix"});
    const GravixMachine::DropIn hung(machine(), "hung-start",
                                     "[Service]\nExecStartPre=/bin/sleep 60\nTimeoutStartSec=3\n");
    const ProbeRun start = Probe(machine(), kRoot, "start");
    EXPECT_FALSE(start.ok) << start.text;
    EXPECT_EQ(start.error, ERROR_SERVICE_REQUEST_TIMEOUT) << start.text;
    ASSERT_FALSE(start.statuses.empty()) << start.text;
    EXPECT_EQ(start.statuses.back().state, SERVICE_STOPPED) << start.text;
    machine().Run({"systemctl", "reset-failed", "gravix"});
  }

  // Not installed (the unit exists but is not enabled): the page shows
  // "unknown".
  machine().Must({"systemctl", "disable", "gravix"});
  const ProbeRun unknown = Probe(machine(), kRoot, "state");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, ERROR_SERVICE_DOES_NOT_EXIST) << unknown.text;
}

}  // namespace
}  // namespace gravix::test
