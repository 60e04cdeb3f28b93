// The Server page's service control without a window: the real gravixsrv
// installed with "gravixsrv --install" into a service database of the test's
// own, and small shell-script services that report chosen start-pending
// records, all through the folder-backed service manager.
#include "admin/netservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "admin/servicesite.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"
#include "tests/support/installedservice.h"
#include "tests/support/serverprocess.h"
#include "tests/support/unprivilegeduser.h"

namespace gravix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::InstalledService;
using test::ProcessGone;
using test::WaitFor;

// Whether something accepts a TCP connection on 127.0.0.1:`port`.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The process id in the status record of service `name` (0 when none).
pid_t RecordedPid(const std::string& name) {
  const auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
  if (!manager) return 0;
  const auto service = manager->OpenService(name, SERVICE_QUERY_STATUS);
  if (!service) return 0;
  const auto status = service->QueryStatus();
  return status ? static_cast<pid_t>(status->processId) : 0;
}

class NetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = std::make_unique<InstalledService>(test::FindFreePort()); }

  // Registers a service named `name` whose program is the shell script
  // `body`, in the test's service database.
  void InstallScript(const std::string& name, const std::string& body) {
    const std::string path = service_->folder() + "/" + name + ".sh";
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(manager, nullptr);
    ServiceConfig config;
    config.name = name;
    config.displayName = name;
    config.binaryPath = path;
    ASSERT_NE(manager->CreateService(config, SERVICE_QUERY_STATUS), nullptr);
  }

  std::unique_ptr<InstalledService> service_;
};

// The whole round on the real service: the start returns only once the
// service runs and listens; a second start and a stop of a stopped service
// are refused with the manager's reasons; the stop returns at once and the
// service goes.
TEST_F(NetServiceTest, StartAndStopTheRealService) {
  EXPECT_EQ(GetServiceState("Gravix"), int(SERVICE_STOPPED));
  EXPECT_FALSE(StopNetService("Gravix"));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartNetService("Gravix"));
  EXPECT_EQ(GetServiceState("Gravix"), int(SERVICE_RUNNING));
  const pid_t pid = service_->RecordedPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Accepts(service_->port()));

  EXPECT_FALSE(StartNetService("Gravix"));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(service_->RecordedPid(), pid);

  ASSERT_TRUE(StopNetService("Gravix"));
  EXPECT_TRUE(WaitFor([] { return GetServiceState("Gravix") == int(SERVICE_STOPPED); }));
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
  EXPECT_FALSE(Accepts(service_->port()));
}

// Each operation's failure value and the last error that tells why.
TEST_F(NetServiceTest, FailuresReportTheirReason) {
  EXPECT_EQ(GetServiceState("NoSuchService"), -1);
  EXPECT_FALSE(StartNetService("NoSuchService"));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(StopNetService("NoSuchService"));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // A registered program that is gone: the start is refused and the
  // service stays stopped.
  ASSERT_TRUE(std::filesystem::remove(service_->binary()));
  EXPECT_FALSE(StartNetService("Gravix"));
  EXPECT_EQ(LastServiceError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetServiceState("Gravix"), int(SERVICE_STOPPED));
}

// A caller who may not change the service database or signal the
// service's process is refused with ERROR_ACCESS_DENIED, the value on
// which the window chooses its privileges message; the service keeps its
// state.
TEST_F(NetServiceTest, UnprivilegedCallerIsDenied) {
  struct Case {
    const char* name;
    bool running;
    bool (*action)(const std::string&);
  };
  const Case cases[] = {{"start", false, &StartNetService}, {"stop", true, &StopNetService}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.running) {
      ASSERT_TRUE(StartNetService("Gravix"));
    }
    ASSERT_EQ(::chmod(service_->folder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(service_->scmFolder().c_str(), 0555), 0);
    bool done = true;
    std::uint32_t error = 0;
    {
      test::UnprivilegedUser nobody;
      ASSERT_TRUE(nobody.ok()) << nobody.error();
      done = c.action("Gravix");
      error = LastServiceError();
    }
    ASSERT_EQ(::chmod(service_->scmFolder().c_str(), 0755), 0);
    EXPECT_FALSE(done);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    const int expected = c.running ? int(SERVICE_RUNNING) : int(SERVICE_STOPPED);
    EXPECT_EQ(GetServiceState("Gravix"), expected);
    if (c.running) {
      const pid_t pid = service_->RecordedPid();
      ASSERT_TRUE(StopNetService("Gravix"));
      EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
    }
  }
}

// The start's wait: it follows growing check points, one reported wait
// hint at a time, until the service runs, and gives up when they stop
// growing or the service stops. A stale last error of an earlier call never
// leaks into the result.
TEST_F(NetServiceTest, StartWaitsWhileCheckPointsGrow) {
  // Writes a status record the way a service reports its progress.
  const std::string report =
      "report() { printf 'state=%s\\ncheck_point=%s\\nwait_hint=%s\\npid=%s\\nstart_time=%s\\n' "
      "\"$1\" "
      "\"$2\" \"$3\" $$ \"$(cut -d' ' -f22 /proc/$$/stat)\" > "
      "\"$GRAVIX_SCM_ROOT/$NAME.status.tmp\" && "
      "mv \"$GRAVIX_SCM_ROOT/$NAME.status.tmp\" \"$GRAVIX_SCM_ROOT/$NAME.status\"; }\n";
  struct Case {
    const char* name;
    const char* script;
    bool started;
    int finalState;
    // The least time the start must have waited: the last wait hint it
    // slept before its answer.
    milliseconds atLeast;
  };
  const Case cases[] = {
      {"grows",
       "report 2 1 1500; sleep 0.5; report 2 2 1500; sleep 0.5; report 2 3 1500\n"
       "sleep 0.5; report 4 0 0; sleep 60\n",
       true, int(SERVICE_RUNNING), milliseconds(1500)},
      {"stalls", "report 2 1 300; sleep 60\n", false, int(SERVICE_START_PENDING),
       milliseconds(300)},
      // The hint leaves the script (two more programs to run) ample time to
      // report its stop before the start looks again on a loaded machine. A
      // script that has not reported yet at the first look leaves the
      // manager's own start pending hint as the only wait before the stop.
      {"stops", "report 2 1 1500; sleep 0.1; report 1 0 0; exit 1\n", false, int(SERVICE_STOPPED),
       milliseconds(kSpawnWaitHintMs)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallScript(c.name, std::string("NAME=") + c.name + "\n" + report + c.script);
    SetLastServiceError(ERROR_ACCESS_DENIED);
    const auto began = Clock::now();
    const bool started = StartNetService(c.name);
    const auto took = Clock::now() - began;
    const std::uint32_t error = LastServiceError();
    const int state = GetServiceState(c.name);
    if (const pid_t pid = RecordedPid(c.name); pid > 0) {
      ::kill(-pid, SIGKILL);  // the script and its sleep, in the session the manager gave it
      ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(started, c.started);
    if (!c.started) {
      EXPECT_EQ(error, ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    EXPECT_EQ(state, c.finalState);
    EXPECT_GE(took, c.atLeast);
    // A stalled start gives up after its wait hints, not when the script ends.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace gravix
