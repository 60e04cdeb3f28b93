// INSTALL and UNINSTALL runs of the real gravixsrv against a service manager
// folder of the test's own, and the status the running service reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/servicemanager.h"
#include "server/serverenvironment.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using std::chrono::milliseconds;

constexpr const char* kDescription =
    "Quenda Lab Network - Vexalin C Edition:  TCP/IP network server";

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    port_ = FindFreePort();
    MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_)});
    // realpath resolves any symbolic links in the temporary path, because the test expects the
    // registered binary path to be folder_ plus "/gravixsrv" in resolved form. realpath allocates
    // its result with malloc, so the result is copied into folder_ and then freed.
    char* real = realpath(dir_.path().c_str(), nullptr);
    folder_ = real;
    free(real);
  }

  // Runs gravixsrv with `args` to its end and returns the exit status.
  std::unique_ptr<ServerProcess> Run(std::vector<std::string> args,
                                     std::optional<std::string> scmRoot = std::nullopt) {
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    // These runs end by themselves, as INSTALL, UNINSTALL, help and failed starts do. Waiting for
    // a listening port would never succeed, so the wait is turned off.
    options.waitForPort = false;
    options.args = std::move(args);
    // Only set when a case needs a manager folder of its own, such as one that cannot be created.
    // Otherwise the run uses the folder that Root() names.
    if (scmRoot) options.env["GRAVIX_SCM_ROOT"] = *scmRoot;
    auto server = std::make_unique<ServerProcess>(options);
    // Waits up to a minute for the process to end. The returned object keeps the exit status and
    // the captured stdout, stderr and event log, so the caller can check them afterwards.
    server->WaitForExit(milliseconds(60000));
    return server;
  }

  // The service manager folder that runs without an explicit scmRoot are expected to register in.
  // Registration and the status tests open it directly from the test process.
  std::string Root() const { return dir_.path() + "/scm"; }

  // Gives no value when either the manager or the Gravix service cannot be opened. So has_value()
  // tells whether the service is installed at all.
  std::optional<ServiceConfig> Registration() const {
    auto manager = ServiceManager::Open(GENERIC_READ, Root());
    if (!manager) return std::nullopt;
    auto service = manager->OpenService("Gravix", SERVICE_QUERY_CONFIG);
    if (!service) return std::nullopt;
    return service->QueryConfig();
  }

  TempDir dir_;
  std::string folder_;
  int port_ = 0;
};

TEST_F(InstallTest, InstallRegistersAndUninstallRemoves) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;
    bool installedAfter;
  };
  // The steps share one folder and run in order, each depending on what the step before left. A
  // second install and a second uninstall fail with status 1. Switches are accepted with a slash,
  // one dash or two dashes, in any letter case. With /silent or --silent the confirmation line on
  // stdout is left out.
  const Step steps[] = {
      {{"/INSTALL"}, 0, "Service \"Gravix\" installed.\n", "", true},
      {{"-install"},
       1,
       "",
       "gravixsrv: cannot install service \"Gravix\": the service is already installed",
       true},
      {{"--UnInstall", "/silent"}, 0, "", "", false},
      {{"/uninstall"},
       1,
       "",
       "gravixsrv: cannot uninstall service \"Gravix\": the service is not installed",
       false},
      {{"--install", "--silent"}, 0, "", "", true},
      {{"-UNINSTALL"}, 0, "Service \"Gravix\" uninstalled.\n", "", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    auto server = Run(step.args);
    EXPECT_EQ(server->exitStatus(), step.status);
    EXPECT_EQ(server->StdoutText(), step.out);
    // Only the start of stderr is compared, so text after the fixed message is allowed. An empty
    // errStart compares an empty prefix and always matches.
    EXPECT_EQ(server->StderrText().substr(0, step.errStart.size()), step.errStart);
    std::optional<ServiceConfig> config = Registration();
    EXPECT_EQ(config.has_value(), step.installedAfter);
    if (config) {
      EXPECT_EQ(config->name, "Gravix");
      EXPECT_EQ(config->displayName, "Vexalin C Network Server");
      EXPECT_EQ(config->startType, SERVICE_AUTO_START);
      EXPECT_EQ(config->binaryPath, folder_ + "/gravixsrv");
      EXPECT_EQ(config->description, kDescription);
    }
  }
  // Installation does not start the service, and every step went well.
  EXPECT_TRUE(PortIsFree(port_));
  // The event log is read back through a --version run in the same folder, which logs nothing
  // itself. So an empty list means none of the steps above wrote an event.
  EXPECT_EQ(EventEntries(Run({"--version"})->EventLogText()), std::vector<std::string>{});
}

// Each case blocks only the description change that follows registration. The install must still
// exit with 0 and log its event exactly once, as the last entry. It must also leave the service
// registered, with an empty description.
TEST_F(InstallTest, DescriptionFailuresAreEventsAndKeepTheInstallation) {
  struct Case {
    const char* what;
    // Returns whatever must stay alive for the obstacle to hold. The shared_ptr<void> keeps a lock
    // until the end of the loop iteration that made it.
    std::function<std::shared_ptr<void>(const std::string& root)> obstacle;
    std::string event;
  };
  const Case cases[] = {
      {"database locked by another holder",
       [](const std::string& root) -> std::shared_ptr<void> {
         // The test process takes the manager database lock itself, so the installer's
         // configuration change cannot get it. The lock is returned, so it is held until the
         // checks of this case are done.
         auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, root);
         auto lock = manager ? manager->Lock() : nullptr;
         EXPECT_NE(lock, nullptr);
         return std::shared_ptr<ServiceDatabaseLock>(std::move(lock));
       },
       "ERROR Gravix: Error Service Configuration could not be changed"},
      {"record cannot be rewritten",
       [](const std::string& root) -> std::shared_ptr<void> {
         // Both folders are created beforehand. A directory under the name gravix.service.new
         // makes the rewrite of the record fail, while registration itself can still happen.
         // Nothing needs to be held, hence the nullptr.
         EXPECT_EQ(mkdir(root.c_str(), 0755), 0);
         EXPECT_EQ(mkdir((root + "/gravix.service.new").c_str(), 0755), 0);
         return nullptr;
       },
       "ERROR Gravix: Error updating description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own manager folder, numbered by the case's index in the array. This keeps
    // the first case's lock and registration from affecting the second.
    const std::string root = dir_.path() + "/scm-" + std::to_string(&c - cases);
    std::shared_ptr<void> obstacle = c.obstacle(root);
    auto server = Run({"/install"}, root);
    EXPECT_EQ(server->exitStatus(), 0);
    std::vector<std::string> events = EventEntries(server->EventLogText());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.event);
    EXPECT_EQ(CountOf(events, c.event), 1);
    auto manager = ServiceManager::Open(GENERIC_READ, root);
    ASSERT_NE(manager, nullptr);
    auto service = manager->OpenService("Gravix", SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr) << "the installation must stay";
    EXPECT_EQ(service->QueryConfig()->description, "");
  }
}

TEST_F(InstallTest, ManagerThatRefusesAccessFailsTheRun) {
  // A regular file in the middle of the manager path means the folder can be neither created nor
  // opened. Both switches must then end with 1, report access denied somewhere on stderr, and
  // print nothing on stdout.
  std::ofstream(dir_.path() + "/file") << "x";
  const std::string root = dir_.path() + "/file/scm";
  const char* const switches[] = {"/install", "/uninstall"};
  for (const char* sw : switches) {
    SCOPED_TRACE(sw);
    auto server = Run({sw}, root);
    EXPECT_EQ(server->exitStatus(), 1);
    const std::string err = server->StderrText();
    EXPECT_NE(err.find(": access denied"), std::string::npos) << err;
    EXPECT_EQ(server->StdoutText(), "");
  }
}

TEST_F(InstallTest, RunningServiceReportsItsStatus) {
  auto install = Run({"/install", "/silent"});
  ASSERT_EQ(install->exitStatus(), 0);
  auto manager = ServiceManager::Open(GENERIC_READ, Root());
  ASSERT_NE(manager, nullptr);
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  // Installed but never run, the service reports the stopped state.
  EXPECT_EQ(service->QueryStatus()->currentState, SERVICE_STOPPED);

  ServerProcess server(dir_.path(), port_);
  // Polled rather than read once, because the running server updates the record on its own.
  ASSERT_TRUE(WaitUntil([&] { return service->QueryStatus()->currentState == SERVICE_RUNNING; }));
  EXPECT_EQ(service->QueryStatus()->processId, server.pid());
  // A clean stop returns 0. The record must then say stopped, with exit code 0.
  EXPECT_EQ(server.Stop(), 0);
  std::optional<ServiceStatus> status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->currentState, SERVICE_STOPPED);
  EXPECT_EQ(status->exitCode, 0u);
}

TEST_F(InstallTest, ServiceThatCannotStartReportsStoppedWithAnExitCode) {
  ASSERT_EQ(Run({"/install", "/silent"})->exitStatus(), 0);
  // A socket bound to the service port on every IPv4 address, left unlistened, is expected to make
  // the server's own bind fail.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No switches: the program runs as the service itself, fails to listen, and ends.
  auto server = Run({});
  // Released only after the server has exited, so the port stays taken for the whole run.
  close(holder);
  EXPECT_EQ(server->exitStatus(), 1);
  auto manager = ServiceManager::Open(GENERIC_READ, Root());
  ASSERT_NE(manager, nullptr);
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  std::optional<ServiceStatus> status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->currentState, SERVICE_STOPPED);
  EXPECT_EQ(status->exitCode, 1u);
}

TEST_F(InstallTest, CopyThatIsNotTheRegisteredProgramReportsNothing) {
  ASSERT_EQ(Run({"/install", "/silent"})->exitStatus(), 0);
  ServerProcess registered(dir_.path(), port_);
  auto manager = ServiceManager::Open(GENERIC_READ, Root());
  ASSERT_NE(manager, nullptr);
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return service->QueryStatus()->currentState == SERVICE_RUNNING; }));

  // Another copy, in another folder but with the same service manager,
  // cannot bind the port; it must not overwrite the registered one's status.
  TempDir other;
  MakeLabDatabase(other.path(), {"--port", std::to_string(port_)});
  ServerOptions options = DefaultOptions(other.path(), port_);
  options.waitForPort = false;
  // The copy shares the first folder's manager, so it finds the same registration, yet it is not
  // the program that registration names.
  options.env["GRAVIX_SCM_ROOT"] = Root();
  ServerProcess copy(options);
  // The port is held by the registered server, so the copy ends with 1. The record must still show
  // the running state and the registered server's pid.
  EXPECT_EQ(copy.WaitForExit(milliseconds(60000)), 1);
  std::optional<ServiceStatus> status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->currentState, SERVICE_RUNNING);
  EXPECT_EQ(status->processId, registered.pid());
  EXPECT_EQ(registered.Stop(), 0);
}

// Under systemd --install writes the packaged unit and creates its user from
// texts built into the program: they must be the packaged files as they are
// now, byte for byte.
TEST_F(InstallTest, TheProgramCarriesThePackagedUnitAndUser) {
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
  // assertions below then catch.
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // GRAVIX_BIN_DIR and GRAVIX_SOURCE_DIR are compile-time string macros. Here the first is joined
  // to the literal by literal concatenation.
  const std::string program = read(GRAVIX_BIN_DIR "/gravixsrv");
  ASSERT_FALSE(program.empty());
  for (const char* file :
       {"/packaging/systemd/gravix.service", "/packaging/systemd/gravix.sysusers"}) {
    SCOPED_TRACE(file);
    const std::string text = read(std::string(GRAVIX_SOURCE_DIR) + file);
    ASSERT_FALSE(text.empty());
    // As a C string: the whole text, then its terminating NUL.
    EXPECT_NE(program.find(text + std::string(1, '\0')), std::string::npos);
  }
}

// --help says which service manager --install talks to, in the words the
// README repeats.
TEST_F(InstallTest, HelpStatesWhichServiceManagerIsUsed) {
  auto server = Run({"--help"});
  EXPECT_EQ(server->exitStatus(), 0);
  const std::string help = server->StdoutText();
  for (const char* words :
       {"with GRAVIX_SCM_ROOT set, the service folder it names;",
        "otherwise systemd when it runs the machine (/run/systemd/system exists)",
        "--install enables the unit gravix.service",
        "otherwise the service folder /var/lib/gravix/scm."}) {
    SCOPED_TRACE(words);
    std::string flat = help;
    // Line breaks become blanks, so a phrase the help wraps across lines still matches as one run
    // of words. This relies on each wrap having replaced a single blank.
    for (char& c : flat) c = c == '\n' ? ' ' : c;
    EXPECT_NE(flat.find(words), std::string::npos) << help;
  }
}

// --help names every environment variable the server reads: those of the
// shared table, and by name the ones the server is known to read, so that a
// variable dropped from the table is caught too.
TEST_F(InstallTest, HelpNamesEveryEnvironmentVariable) {
  auto server = Run({"--help"});
  EXPECT_EQ(server->exitStatus(), 0);
  const std::string help = server->StdoutText();
  std::vector<std::string> names = {"GRAVIX_REGISTRY", "GRAVIX_EVENT_LOG",  "GRAVIX_SCM_ROOT",
                                    "LOGS_DIRECTORY",  "GRAVIX_CONFIG",     "NOTIFY_SOCKET",
                                    "JOURNAL_STREAM",  "GRAVIX_TEST_LIMITS"};
  for (const ServerEnvironmentVariable& variable : ServerEnvironment())
    names.push_back(variable.name);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A name counts only when followed by a blank and an opening parenthesis, so a name that
    // merely appears inside other text is not enough.
    EXPECT_NE(help.find(name + " ("), std::string::npos) << help;
  }
  // The paragraph ends the help and keeps to 79 columns.
  const std::string paragraph = ServerEnvironmentHelp();
  // The help must end with a newline followed by the whole paragraph that ServerEnvironmentHelp
  // returns.
  EXPECT_TRUE(help.ends_with("\n" + paragraph)) << help;
  std::size_t start = 0;
  // Measures each line between newlines. A line of 79 characters gives end - start = 79 and
  // passes; a line of 80 fails with that line shown.
  for (std::size_t end = paragraph.find('\n'); end != std::string::npos;
       start = end + 1, end = paragraph.find('\n', start)) {
    EXPECT_LE(end - start, 79u) << paragraph.substr(start, end - start);
  }
}

}  // namespace
}  // namespace gravix::test
