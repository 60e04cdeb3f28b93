/*
 * Exercises the service layer's command-line parser, the status reporter, the usage text built
 * from a ServiceIdentity, and the program path helpers. The reporter test first creates
 * registrations through ServiceManager in a database rooted in a temporary folder. It then reads
 * back what ServiceStatusReporter wrote through QueryStatus on a separately opened handle, so
 * writer and reader meet only through that database.
 */
#include "platform/service/serviceapp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// Switches match regardless of case, with /, - or -- before them, and repeating one is allowed.
// Help outranks version, which outranks install and uninstall, whatever the order: '/v
// --uninstall' yields kVersion and '--version --help' yields kHelp. Silent combines with any
// command and, alone, leaves kRun.
TEST(ServiceArgumentsTest, AcceptsSwitchesInEveryForm) {
  struct Case {
    std::vector<std::string> args;
    ServiceCommand command;
    bool silent;
  };
  const Case cases[] = {
      {{}, ServiceCommand::kRun, false},
      {{"/INSTALL"}, ServiceCommand::kInstall, false},
      {{"-install"}, ServiceCommand::kInstall, false},
      {{"--Install"}, ServiceCommand::kInstall, false},
      {{"/uninstall"}, ServiceCommand::kUninstall, false},
      {{"--UNINSTALL", "/silent"}, ServiceCommand::kUninstall, true},
      {{"-SiLeNt", "-INSTALL"}, ServiceCommand::kInstall, true},
      {{"/install", "/install"}, ServiceCommand::kInstall, false},
      {{"--silent"}, ServiceCommand::kRun, true},
      {{"--help"}, ServiceCommand::kHelp, false},
      {{"/HELP", "--install"}, ServiceCommand::kHelp, false},
      {{"--version"}, ServiceCommand::kVersion, false},
      {{"--version", "--help"}, ServiceCommand::kHelp, false},
      {{"-h"}, ServiceCommand::kHelp, false},
      {{"-H", "--install"}, ServiceCommand::kHelp, false},
      {{"-V"}, ServiceCommand::kVersion, false},
      {{"/v", "--uninstall"}, ServiceCommand::kVersion, false},
      {{"-V", "-h"}, ServiceCommand::kHelp, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::string error;
    std::optional<ServiceArguments> parsed = ParseServiceArguments(c.args, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->command, c.command);
    EXPECT_EQ(parsed->silent, c.silent);
  }
}

// Refused: bare words, misspellings, three dashes, a prefix with no name, trailing blanks, values
// after '=', bundled short switches, two different commands and any extra argument. Every refusal
// must also fill error.
TEST(ServiceArgumentsTest, RefusesWhatIsNoSwitch) {
  const std::vector<std::string> cases[] = {
      {"install"},    {"/instal"},
      {"---install"}, {"/"},
      {"-"},          {"--"},
      {""},           {"/install", "extra"},
      {"/tmp/x"},     {"/install", "/uninstall"},
      {"--port=5"},   {"/install "},
      {"-hv"},        {"-x"},
      {"--he"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string trace;
    for (const std::string& a : args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    std::string error;
    EXPECT_FALSE(ParseServiceArguments(args, error));
    EXPECT_FALSE(error.empty());
  }
}

// A reporter is enabled only when the named registration exists with this program's ProgramPath as
// binaryPath. The missing one and the one running '/bin/true' stay disabled, and Running() on the
// foreign one leaves its status at SERVICE_STOPPED.
TEST(ServiceStatusReporterTest, ReportsOnlyForARegistrationOfThisProgram) {
  test::TempDir dir;
  const std::string root = dir.path() + "/scm";
  auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, root);
  ASSERT_NE(manager, nullptr);

  ServiceStatusReporter missing("Gravix", root);
  EXPECT_FALSE(missing.enabled());

  ServiceConfig other;
  other.name = "Other";
  other.binaryPath = "/bin/true";
  ASSERT_NE(manager->CreateService(other, SERVICE_ALL_ACCESS), nullptr);
  ServiceStatusReporter foreign("Other", root);
  EXPECT_FALSE(foreign.enabled());
  foreign.Running();
  auto otherService = manager->OpenService("Other", SERVICE_QUERY_STATUS);
  ASSERT_NE(otherService, nullptr);
  EXPECT_EQ(otherService->QueryStatus()->currentState, SERVICE_STOPPED);

  ServiceConfig self;
  self.name = "Gravix";
  self.binaryPath = ProgramPath();
  ASSERT_NE(manager->CreateService(self, SERVICE_ALL_ACCESS), nullptr);
  ServiceStatusReporter reporter("Gravix", root);
  ASSERT_TRUE(reporter.enabled());
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);

  struct Step {
    std::function<void()> report;
    std::uint32_t state, checkPoint, waitHint, exitCode;
  };
  // Running and Stopped clear checkPoint and waitHint, only Stopped carries an exit code, and
  // every record read back must name this process's pid.
  const Step steps[] = {
      {[&] { reporter.StartPending(1, 10000); }, SERVICE_START_PENDING, 1, 10000, 0},
      {[&] { reporter.StartPending(2, 10000); }, SERVICE_START_PENDING, 2, 10000, 0},
      {[&] { reporter.Running(); }, SERVICE_RUNNING, 0, 0, 0},
      {[&] { reporter.StopPending(1, 5000); }, SERVICE_STOP_PENDING, 1, 5000, 0},
      {[&] { reporter.Stopped(1); }, SERVICE_STOPPED, 0, 0, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    step.report();
    std::optional<ServiceStatus> status = service->QueryStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->currentState, step.state);
    EXPECT_EQ(status->checkPoint, step.checkPoint);
    EXPECT_EQ(status->waitHint, step.waitHint);
    EXPECT_EQ(status->exitCode, step.exitCode);
    EXPECT_EQ(status->processId, getpid());
  }
}

// The text names the service the program gave and ends with the program's
// own paragraph; nothing of another service leaks in from this layer.
TEST(ServiceApplicationTest, UsageIsMadeOfTheIdentity) {
  ServiceIdentity identity;
  identity.name = "Sample";
  identity.description = "A sample service.";
  identity.environmentHelp = "Environment: SAMPLE_HOME (its folder).\n";
  // Usage is built from the identity and the database site given here. The absent 'ravix' and
  // '/var/lib/' show that no built-in names or default paths enter the text.
  const std::string usage =
      ServiceApplication(identity,
                         ServiceDatabaseSite("SAMPLE_SCM", "/srv/sample/scm", "/run/sample.lock"),
                         "SAMPLE_EVENT_LOG")
          .Usage();
  const struct {
    const char* text;
    bool present;
  } cases[] = {
      {"A sample service.\n", true}, {"the service \"Sample\" runs in the foreground", true},
      {"--install", true},           {"ravix", false},
      {"/var/lib/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(usage.find(c.text) != std::string::npos, c.present) << usage;
  }
  // The environment paragraph must come last, after a blank line.
  EXPECT_TRUE(usage.ends_with("\n\n" + identity.environmentHelp)) << usage;
}

// Checks for an absolute path this process may execute and for the test binary's own file name.
TEST(ServiceProgramTest, ProgramPathIsThisExecutable) {
  std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(ProgramFileName(), "platform_service_tests");
  EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

}  // namespace
}  // namespace gravix
