// Starting and stopping the real gravixsrv through the service manager.
#include "platform/service/servicecontrol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "admin/servicesite.h"
#include "tests/support/filetext.h"
#include "tests/support/installedservice.h"
#include "tests/support/serverprocess.h"
#include "tests/support/unprivilegeduser.h"

namespace gravix {
namespace {

using test::InstalledService;
using test::ProcessGone;
using test::WaitFor;

// Tells whether a listener accepts TCP connections on the given loopback port: a successful
// connect means one exists. The socket is closed either way, and a failed socket() counts as not
// accepting.
bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

using gravix::test::ReadFile;

// Each test gets a fresh InstalledService on a free port. Each helper opens a new manager and
// service handle instead of keeping one, so every status read sees the database as it is at that
// moment.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override { installed_ = std::make_unique<InstalledService>(test::FindFreePort()); }

  // Opens the manager at the Gravix site with GENERIC_READ, then the 'Gravix' service with the
  // requested access; returns nullptr if either step fails.
  std::unique_ptr<ServiceHandle> Open(std::uint32_t access) {
    auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
    if (!manager) return nullptr;
    return manager->OpenService("Gravix", access);
  }

  std::optional<ServiceStatus> Status() {
    auto service = Open(SERVICE_QUERY_STATUS);
    if (!service) return std::nullopt;
    return service->QueryStatus();
  }

  // Zero stands for no readable status, a value no test waits for, so a failed read just keeps
  // WaitFor polling.
  std::uint32_t State() {
    const auto status = Status();
    return status ? status->currentState : 0;
  }

  // Starts the service and waits until it reports running.
  pid_t StartAndWait() {
    // Failures are EXPECTs, not ASSERTs, because ASSERT cannot be used in a function returning a
    // value; callers check the returned pid with ASSERT_GT against 0.
    auto service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr);
    if (!service) return 0;
    EXPECT_TRUE(StartService(*service)) << LastServiceError();
    EXPECT_TRUE(WaitFor([&] { return State() == SERVICE_RUNNING; })) << installed_->EventLogText();
    return installed_->RecordedPid();
  }

  std::unique_ptr<InstalledService> installed_;
};

// Checks the start path end to end: the status right after StartService, the listening port, and
// how the started process was set up (command line, working folder, standard streams, inherited
// descriptors, session, parent and environment).
TEST_F(ServiceControlTest, StartRecordsStartPendingThenTheServiceRunsDetached) {
  auto service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr) << LastServiceError();
  ASSERT_EQ(service->QueryStatus()->currentState, SERVICE_STOPPED);
  ASSERT_TRUE(StartService(*service)) << LastServiceError();

  // Right after the call the state is never a stale "stopped": the start
  // pending record (or already the service's own progress) is there.
  const auto first = service->QueryStatus();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->currentState == SERVICE_START_PENDING ||
              first->currentState == SERVICE_RUNNING)
      << first->currentState;
  // The pid from the first status must stay the same through SERVICE_RUNNING, so the process
  // recorded at start is the one that runs.
  const pid_t pid = first->processId;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(ProcessGone(pid));

  ASSERT_TRUE(WaitFor([&] { return State() == SERVICE_RUNNING; })) << installed_->EventLogText();
  EXPECT_EQ(Status()->processId, pid);
  EXPECT_TRUE(WaitFor([&] { return PortAccepts(installed_->port()); }));

  const std::string proc = "/proc/" + std::to_string(pid);
  // The registered binary with no arguments.
  EXPECT_EQ(ReadFile(proc + "/cmdline"), installed_->binary() + std::string(1, '\0'));
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
  // Standard input, output and error must all lead to /dev/null.
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd)), "/dev/null");
  }
  // Only its standard streams and what it opened itself: none of ours. The
  // service opens and closes descriptors of its own while we look, so one
  // that is gone by the time it is read is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error == std::errc::no_such_file_or_directory) continue;
    ASSERT_FALSE(error) << entry.path() << ": " << error.message();
    // Neither the database lock file nor any pipe may be open in the service.
    EXPECT_EQ(target.find("scm/.lock"), std::string::npos) << target;
    EXPECT_EQ(target.find("pipe:"), std::string::npos) << target;
  }
  // Its own session, not our child, our environment.
  EXPECT_NE(::getsid(pid), ::getsid(0));
  const std::string stat = ReadFile(proc + "/stat");
  // The fields after the command name begin two characters past the last ')', the parenthesis and
  // a blank, since the name itself may hold parentheses. The first is the state and the second the
  // parent pid, which must not be this test.
  const std::size_t close = stat.rfind(')');
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  EXPECT_NE(parent, ::getpid());
  // environ is NUL-separated too, so the trailing NUL makes the match whole: the value must be
  // exactly the scm folder, not a longer path beginning with it.
  const std::string environment = ReadFile(proc + "/environ");
  EXPECT_NE(environment.find("GRAVIX_SCM_ROOT=" + installed_->scmFolder() + '\0'),
            std::string::npos);
}

// A second StartService on a running service fails with ERROR_SERVICE_ALREADY_RUNNING and leaves
// the recorded pid and the state untouched. The error is first set to ERROR_SUCCESS so that a
// stale code from an earlier call cannot satisfy the check.
TEST_F(ServiceControlTest, StartOfANotStoppedServiceIsRefused) {
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  auto service = Open(SERVICE_START);
  ASSERT_NE(service, nullptr);
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(StartService(*service));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(installed_->RecordedPid(), pid);
  EXPECT_EQ(State(), SERVICE_RUNNING);
}

// ControlService returns as soon as the stop is sent: the status it hands back still says
// SERVICE_RUNNING with the service's pid, and the stop itself shows only by polling.
TEST_F(ServiceControlTest, StopSignalsAndReturnsAtOnceThenTheServiceStops) {
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  auto service = Open(GENERIC_EXECUTE);
  ASSERT_NE(service, nullptr) << LastServiceError();
  ServiceStatus status;
  ASSERT_TRUE(ControlService(*service, SERVICE_CONTROL_STOP, status)) << LastServiceError();
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(status.processId, pid);

  ASSERT_TRUE(WaitFor([&] { return State() == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(pid); }));
  EXPECT_FALSE(PortAccepts(installed_->port()));

  // Once the process is gone, a second stop reports ERROR_SERVICE_NOT_ACTIVE.
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(ControlService(*service, SERVICE_CONTROL_STOP, status));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_NOT_ACTIVE);

  // And it starts again, as a new process.
  const pid_t again = StartAndWait();
  EXPECT_GT(again, 0);
  // The new start must run a new process with a different pid, not leave the old record in place.
  EXPECT_NE(again, pid);
}

// A SIGKILLed service writes nothing, yet its state must read SERVICE_STOPPED while it is still an
// unreaped zombie, so liveness cannot rest on kill(pid, 0) alone. A stop must then be refused.
TEST_F(ServiceControlTest, KilledServiceReadsStopped) {
  // As the orphan's new parent, this test decides when the killed service
  // is reaped: until then it is a zombie, which still answers kill(pid, 0).
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return State() == SERVICE_STOPPED; }));
  int wstatus = 0;
  // Reaping here is what the subreaper flag was set for; it is cleared right after so this process
  // stops adopting orphans.
  EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  auto service = Open(SERVICE_STOP);
  ASSERT_NE(service, nullptr);
  ServiceStatus status;
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(ControlService(*service, SERVICE_CONTROL_STOP, status));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceControlTest, ServiceThatCannotListenEndsStopped) {
  // Something else holds the port: the service reports its failed start.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(installed_->port()));
  // Bound on all addresses, so the port is taken whatever address the service binds.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  auto service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  // StartService itself succeeds; the failure shows only later, as the state turning
  // SERVICE_STOPPED and the recorded process exiting.
  EXPECT_TRUE(StartService(*service)) << LastServiceError();
  EXPECT_TRUE(WaitFor([&] { return State() == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(installed_->RecordedPid()); }));
  ::close(blocker);
}

// A binary that cannot be executed makes StartService itself fail: ERROR_FILE_NOT_FOUND when it is
// removed, and ERROR_BAD_EXE_FORMAT when it holds text. In both cases the state stays
// SERVICE_STOPPED.
TEST_F(ServiceControlTest, BinaryThatCannotRunFailsTheStartAndReadsStopped) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& binary);
    std::uint32_t error;
  };
  const Case cases[] = {
      {"missing", [](const std::string& b) { std::filesystem::remove(b); }, ERROR_FILE_NOT_FOUND},
      {"not a program",
       [](const std::string& b) {
         // The execute bits are set afterwards, so the only failure left is the file's format, not
         // a permission.
         std::ofstream(b, std::ios::trunc) << "plain text\n";
         ::chmod(b.c_str(), 0755);
       },
       ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledService installed(test::FindFreePort());
    c.spoil(installed.binary());
    auto service = Open(SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    SetLastServiceError(ERROR_SUCCESS);
    EXPECT_FALSE(StartService(*service));
    EXPECT_EQ(LastServiceError(), c.error);
    EXPECT_EQ(service->QueryStatus()->currentState, SERVICE_STOPPED);
  }
}

// Rights follow the handle's access mask: a handle opened only for queries can neither start nor
// stop the service, and each refusal leaves the state unchanged.
TEST_F(ServiceControlTest, HandlesWithoutTheRightAreDenied) {
  auto looking = Open(SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  ASSERT_NE(looking, nullptr);
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(StartService(*looking));
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(State(), SERVICE_STOPPED);

  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ServiceStatus status;
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(ControlService(*looking, SERVICE_CONTROL_STOP, status));
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(State(), SERVICE_RUNNING);
}

// Two denials for a user without rights: opening for control fails on a database it cannot write,
// and with writable records the stop still fails because the process belongs to another user. The
// service keeps running throughout.
TEST_F(ServiceControlTest, UnprivilegedCallerIsDenied) {
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  // The folders on the way must let "nobody" look.
  ASSERT_EQ(::chmod(installed_->folder().c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t folder_mode;
    bool open_fails;
  };
  const Case cases[] = {
      // A read-only service database: opening for control is refused.
      {"read-only database", 0555, true},
      // Records anyone may change, but a process of another user: the
      // signal is refused.
      {"another user's process", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(installed_->scmFolder().c_str(), c.folder_mode), 0);
    // Files get 0666 under a 0777 folder and 0644 otherwise, matching the writable or read-only
    // case.
    for (const auto& entry : std::filesystem::directory_iterator(installed_->scmFolder())) {
      ::chmod(entry.path().c_str(), c.folder_mode == 0777 ? 0666 : 0644);
    }
    test::UnprivilegedUser nobody;
    ASSERT_TRUE(nobody.ok()) << nobody.error();
    SetLastServiceError(ERROR_SUCCESS);
    auto service = Open(SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
    if (c.open_fails) {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
      continue;
    }
    ASSERT_NE(service, nullptr) << LastServiceError();
    ServiceStatus status;
    EXPECT_FALSE(ControlService(*service, SERVICE_CONTROL_STOP, status));
    EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  }
  // Neither case reached the service: it still runs with the same pid.
  EXPECT_EQ(State(), SERVICE_RUNNING);
  EXPECT_EQ(installed_->RecordedPid(), pid);
}

// While a manager holds the database lock, StartService fails with ERROR_SERVICE_DATABASE_LOCKED
// and changes nothing; after Unlock the same handle starts normally.
TEST_F(ServiceControlTest, StartIsRefusedWhileTheDatabaseIsLocked) {
  auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ | GENERIC_EXECUTE);
  ASSERT_NE(manager, nullptr);
  auto lock = manager->Lock();
  ASSERT_NE(lock, nullptr) << LastServiceError();
  auto service = Open(SERVICE_START);
  ASSERT_NE(service, nullptr);
  SetLastServiceError(ERROR_SUCCESS);
  EXPECT_FALSE(StartService(*service));
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DATABASE_LOCKED);
  EXPECT_EQ(State(), SERVICE_STOPPED);
  lock->Unlock();
  EXPECT_TRUE(StartService(*service)) << LastServiceError();
}

// The service died without writing "stopped" (SIGKILL, out of memory) and a
// later, unrelated process got its pid: the record must not make that
// process read as the service, and Stop must not signal it.
TEST_F(ServiceControlTest, AProcessThatReusedTheRecordedPidIsNeitherRunningNorSignalled) {
  const pid_t service_pid = StartAndWait();
  ASSERT_GT(service_pid, 0);
  const std::string status_path = installed_->scmFolder() + "/gravix.status";
  const std::string own_record = ReadFile(status_path);
  // The service's own record carries its identity.
  const std::string service_stat = ReadFile("/proc/" + std::to_string(service_pid) + "/stat");
  std::istringstream stat_fields(service_stat.substr(service_stat.rfind(')') + 2));
  std::string field, service_start;
  // Counting from field 3, the state, the loop keeps the last field read, so service_start ends at
  // field 22, the start time in clock ticks after boot.
  for (int number = 3; number <= 22 && stat_fields >> field; ++number) service_start = field;
  // The service's own record must hold its start_time and exe, the identity later compared against
  // whatever process holds the recorded pid.
  EXPECT_NE(own_record.find("\nstart_time=" + service_start + "\n"), std::string::npos)
      << own_record;
  EXPECT_NE(own_record.find("\nexe=" + installed_->binary() + "\n"), std::string::npos)
      << own_record;

  // The unrelated process: a child of ours, so that we see whether it got a
  // signal.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The service is killed only after the sleeper exists, so the forged records can name a live
  // process.
  ASSERT_EQ(::kill(service_pid, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessGone(service_pid); }));
  const std::string other_stat = ReadFile("/proc/" + std::to_string(other) + "/stat");
  std::istringstream other_fields(other_stat.substr(other_stat.rfind(')') + 2));
  std::string other_start;
  for (int number = 3; number <= 22 && other_fields >> field; ++number) other_start = field;

  struct Case {
    const char* name;
    std::string record;
  };
  // base names the sleeper's pid; each case appends a different identity or none.
  const std::string base =
      "state=4\ncheck_point=0\nwait_hint=0\nexit_code=0\npid=" + std::to_string(other) + "\n";
  // Each forged identity must read as stopped and refuse a stop without signalling the sleeper.
  // This includes the sleeper's own start time paired with either exe.
  const Case cases[] = {
      {"record of an older version, without identity", base},
      {"the service's start time and program",
       base + "start_time=" + service_start + "\nexe=" + installed_->binary() + "\n"},
      {"the service's start time, the manager's record",
       base + "start_time=" + service_start + "\n"},
      {"the other's start time, the service's program",
       base + "start_time=" + other_start + "\nexe=" + installed_->binary() + "\n"},
      {"the other's start time and program",
       base + "start_time=" + other_start + "\nexe=/usr/bin/sleep\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the status file with a header line and its record before the state is
    // read.
    std::ofstream(status_path, std::ios::trunc) << "# gravix service status\n" << c.record;
    EXPECT_EQ(State(), SERVICE_STOPPED);
    auto service = Open(SERVICE_STOP);
    ASSERT_NE(service, nullptr);
    ServiceStatus status;
    SetLastServiceError(ERROR_SUCCESS);
    EXPECT_FALSE(ControlService(*service, SERVICE_CONTROL_STOP, status));
    EXPECT_EQ(LastServiceError(), ERROR_SERVICE_NOT_ACTIVE);
    int wstatus = 0;
    // With WNOHANG, waitpid returns 0 while the sleeper is alive and unreaped, so a signal that
    // ended it would show here.
    EXPECT_EQ(::waitpid(other, &wstatus, WNOHANG), 0) << "the unrelated process was signalled";
  }
  // With its own identity the record does name it: the check is not a
  // refusal of everything.
  std::ofstream(status_path, std::ios::trunc) << "# gravix service status\n"
                                              << base << "start_time=" << other_start << "\n";
  // The sleeper's start time alone, with no exe, is enough for it to read as running.
  EXPECT_EQ(State(), SERVICE_RUNNING);
  // Leaves the status file without a pid before the sleeper is killed and reaped.
  std::ofstream(status_path, std::ios::trunc) << "# gravix service status\nstate=1\n";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// The service is stopped throughout, yet every control code but the stop gets
// ERROR_INVALID_SERVICE_CONTROL, not ERROR_SERVICE_NOT_ACTIVE, so the control is checked before
// the service's state.
TEST_F(ServiceControlTest, OnlyTheStopControlIsAccepted) {
  auto service = Open(GENERIC_EXECUTE);
  ASSERT_NE(service, nullptr);
  ServiceStatus status;
  for (std::uint32_t control : {0u, 2u, 3u, 4u, 5u, 128u}) {
    SCOPED_TRACE(control);
    SetLastServiceError(ERROR_SUCCESS);
    EXPECT_FALSE(ControlService(*service, control, status));
    EXPECT_EQ(LastServiceError(), ERROR_INVALID_SERVICE_CONTROL);
  }
}

}  // namespace
}  // namespace gravix
