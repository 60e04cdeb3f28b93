/*
 * Tests the folder-backed service manager. A manager opened on a temporary folder keeps one text
 * record per service, hands out service handles limited to the rights asked for, and reports each
 * failure through LastServiceError. Most fixture tests first register the GravixConfig service
 * through Install, then drive create, describe, query, delete and lock calls and check the results
 * against the files on disk. Status tests write records with WriteServiceStatus or
 * WriteOwnServiceStatus; QueryStatus then checks the recorded process and its identity against the
 * live system. Free tests cover the errno mapping, the choice between the folder and systemd
 * backends from the environment, and the record value encoding.
 */
#include "platform/service/servicemanager.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "admin/servicesite.h"
#include "tests/support/filetext.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using gravix::test::ReadFile;

// InstallWritesADocumentedRecord pins the exact record this registration produces, so changing a
// field here also changes that expected text; SERVICE_AUTO_START appears there as start_type=2.
ServiceConfig GravixConfig() {
  ServiceConfig config;
  config.name = "Gravix";
  config.displayName = "Vexalin C Network Server";
  config.startType = SERVICE_AUTO_START;
  config.binaryPath = "/opt/gravix/gravixsrv";
  return config;
}

// Each test gets a fresh temporary directory, and the manager folder is a subfolder of it that
// does not exist yet, so a test can check whether an open created it.
class ServiceManagerTest : public testing::Test {
 protected:
  std::string Root() const { return dir_.path() + "/scm"; }

  // Installs Gravix and returns the manager used.
  std::unique_ptr<ServiceManager> Install() {
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on failure this returns nullptr and the callers assert on that.
    auto manager = ServiceManager::Open(SC_MANAGER_ALL_ACCESS, Root());
    EXPECT_NE(manager, nullptr);
    if (manager == nullptr) return nullptr;
    EXPECT_NE(manager->CreateService(GravixConfig(), SERVICE_ALL_ACCESS), nullptr);
    return manager;
  }

  // Holds the temporary directory for the fixture's lifetime; Root and every record and lock the
  // tests touch lie inside it.
  test::TempDir dir_;
};

// Both backends and the start of a program report a failed system call
// through this one mapping: refusals are access denied, the rest general.
TEST(ServiceErrorFromErrnoTest, RefusalsAreAccessDeniedTheRestGeneralFailure) {
  // The row for 0 shows that a call with no error code still yields a general failure, never
  // success.
  const struct {
    int error;
    std::uint32_t expected;
  } cases[] = {
      {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED}, {EROFS, ERROR_ACCESS_DENIED},
      {ENOTDIR, ERROR_ACCESS_DENIED}, {ENOENT, ERROR_GEN_FAILURE},  {ENOSPC, ERROR_GEN_FAILURE},
      {EIO, ERROR_GEN_FAILURE},       {0, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    // Tags each failure with the errno value so the failing row can be found.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ServiceErrorFromErrno(c.error), c.expected);
  }
}

TEST_F(ServiceManagerTest, ReadOpenOfAMissingFolderFindsNoServices) {
  auto manager = ServiceManager::Open(GENERIC_READ, Root());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->OpenService("Gravix", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DOES_NOT_EXIST);
  struct stat st;
  // The open above succeeded without the folder existing, and stat must still fail here: reading
  // never creates the folder.
  EXPECT_NE(stat(Root().c_str(), &st), 0) << "a read open must not create the folder";
}

TEST_F(ServiceManagerTest, InstallWritesADocumentedRecord) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  // The record file is named by the lowercased service name, starts with a header comment and
  // lists its keys alphabetically; an empty description is still written as an empty key.
  EXPECT_EQ(ReadFile(Root() + "/gravix.service"),
            "# gravix service record\n"
            "binary_path=/opt/gravix/gravixsrv\n"
            "description=\n"
            "display_name=Vexalin C Network Server\n"
            "name=Gravix\n"
            "start_type=2\n");
  // The open succeeds with "GRAVIX", so lookup ignores case, while QueryConfig returns the name as
  // registered.
  auto service = manager->OpenService("GRAVIX", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  std::optional<ServiceConfig> config = service->QueryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "Gravix");
  EXPECT_EQ(config->displayName, "Vexalin C Network Server");
  EXPECT_EQ(config->startType, SERVICE_AUTO_START);
  EXPECT_EQ(config->binaryPath, "/opt/gravix/gravixsrv");
}

TEST_F(ServiceManagerTest, CreateRefusesBadInput) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  struct Case {
    std::string name;
    std::string binaryPath;
    std::uint32_t error;
  };
  // Duplicates are refused even when they differ only in case; empty names, names with either
  // slash, "..", a line break or 257 characters are invalid; relative or empty binary paths are
  // invalid parameters.
  const Case cases[] = {
      {"Gravix", "/x/gravixsrv", ERROR_SERVICE_EXISTS},
      {"gRaViX", "/x/gravixsrv", ERROR_SERVICE_EXISTS},
      {"", "/x/gravixsrv", ERROR_INVALID_NAME},
      {"a/b", "/x/gravixsrv", ERROR_INVALID_NAME},
      {"a\\b", "/x/gravixsrv", ERROR_INVALID_NAME},
      {"..", "/x/gravixsrv", ERROR_INVALID_NAME},
      {"line\nbreak", "/x/gravixsrv", ERROR_INVALID_NAME},
      {std::string(257, 'n'), "/x/gravixsrv", ERROR_INVALID_NAME},
      {"Other", "relative/gravixsrv", ERROR_INVALID_PARAMETER},
      {"Other", "", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\", path \"" + c.binaryPath + "\"");
    ServiceConfig config = GravixConfig();
    config.name = c.name;
    config.binaryPath = c.binaryPath;
    // Clearing the error first proves that this call set the expected code, not an earlier row.
    SetLastServiceError(ERROR_SUCCESS);
    EXPECT_EQ(manager->CreateService(config, SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(LastServiceError(), c.error);
  }
  // The first registration is untouched.
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  // No refused create, including the duplicates, overwrote the first record's binary path.
  EXPECT_EQ(service->QueryConfig()->binaryPath, "/opt/gravix/gravixsrv");
}

TEST_F(ServiceManagerTest, CreateNeedsTheCreateRight) {
  ASSERT_NE(Install(), nullptr);
  auto manager = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, Root());
  ASSERT_NE(manager, nullptr);
  ServiceConfig config = GravixConfig();
  config.name = "Other";
  // The name "Other" is free, so the only reason for the refusal is the missing create right in
  // GENERIC_READ | GENERIC_EXECUTE.
  EXPECT_EQ(manager->CreateService(config, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceManagerTest, DescriptionKeepsAnyText) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  // These texts hold line breaks, backslashes, an empty string and text that looks like a key or a
  // comment; each must read back unchanged without disturbing the display name beside it.
  const std::string descriptions[] = {
      "Quenda Lab Network - Vexalin C Edition:  TCP/IP network server",
      "two\nlines\r\nand a back\\slash \\n that is no escape",
      "",
      "key=value # not a comment",
  };
  for (const std::string& description : descriptions) {
    SCOPED_TRACE(description);
    auto service = manager->OpenService("Gravix", SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(service->SetDescription(description));
    std::optional<ServiceConfig> config = service->QueryConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->description, description);
    EXPECT_EQ(config->displayName, "Vexalin C Network Server");
  }
}

TEST_F(ServiceManagerTest, DescriptionThatCannotBeWrittenLeavesTheRecord) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  const std::string before = ReadFile(Root() + "/gravix.service");
  // A folder where the new record would be written makes the write fail.
  ASSERT_EQ(mkdir((Root() + "/gravix.service.new").c_str(), 0755), 0);
  auto service = manager->OpenService("Gravix", SERVICE_CHANGE_CONFIG);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(service->SetDescription("new text"));
  EXPECT_EQ(LastServiceError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(ReadFile(Root() + "/gravix.service"), before);
}

TEST_F(ServiceManagerTest, RightsNotGrantedAreRefused) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  // Each call needing a right beyond query status is refused, and the error is checked after every
  // call, not just the last.
  auto reader = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->SetDescription("x"));
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(reader->QueryConfig());
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(reader->Delete());
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  auto generic = manager->OpenService("Gravix", GENERIC_READ);
  ASSERT_NE(generic, nullptr);
  // GENERIC_READ grants both query rights, so a generic read handle can read the configuration and
  // the status.
  EXPECT_TRUE(generic->QueryConfig());
  EXPECT_TRUE(generic->QueryStatus());
}

TEST_F(ServiceManagerTest, DeleteRemovesRegistrationAndStatus) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  ServiceStatus status;
  status.currentState = SERVICE_STOPPED;
  // A status record is written first so that Delete is seen to remove gravix.status as well as the
  // registration.
  ASSERT_TRUE(WriteServiceStatus(Root(), "Gravix", status));
  auto service = manager->OpenService("Gravix", DELETE);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->Delete());
  // The handle outlives its service: a second Delete reports that the service does not exist.
  EXPECT_FALSE(service->Delete());
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(manager->OpenService("Gravix", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DOES_NOT_EXIST);
  struct stat st;
  EXPECT_NE(stat((Root() + "/gravix.status").c_str(), &st), 0);
  // The name is free again.
  EXPECT_NE(manager->CreateService(GravixConfig(), SERVICE_ALL_ACCESS), nullptr);
}

TEST_F(ServiceManagerTest, LockHasOneHolderAtATime) {
  ASSERT_NE(Install(), nullptr);
  // Two managers on one folder stand in for two processes. GENERIC_EXECUTE carries the lock right,
  // since the read-only manager below is denied the lock.
  auto first = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, Root());
  auto second = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, Root());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto lock = first->Lock();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(second->Lock(), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DATABASE_LOCKED);
  lock->Unlock();
  // The lock from the second manager is a temporary and is released again at once; only whether it
  // was granted is checked.
  EXPECT_NE(second->Lock(), nullptr);
  // Without the lock right there is no lock.
  auto reader = ServiceManager::Open(GENERIC_READ, Root());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Lock(), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceManagerTest, LockOfADeadHolderIsReleased) {
  ASSERT_NE(Install(), nullptr);
  int ready[2];
  // The pipe makes the parent wait until the child has tried the lock, so the parent's check
  // cannot run before the child holds it.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto manager = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, Root());
    // The child takes the lock, reports 'y' or 'n' and then blocks in pause, holding the lock
    // until the parent kills it.
    auto lock = manager ? manager->Lock() : nullptr;
    char ok = lock ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies without writing,
  // and the assertion fails instead of hanging.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');
  auto manager = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, Root());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->Lock(), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_SERVICE_DATABASE_LOCKED);
  // SIGKILL gives the child no chance to unlock; after the parent reaps it, the lock must be free,
  // so a dead holder's death alone releases it.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_NE(manager->Lock(), nullptr);
}

TEST_F(ServiceManagerTest, FolderThatCannotExistDeniesAccess) {
  // A regular file in the path makes file/scm impossible to create or enter, which must map to
  // access denied for both a read/execute open and a create open.
  std::ofstream(dir_.path() + "/file") << "x";
  const std::string root = dir_.path() + "/file/scm";
  auto manager = ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, root);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ServiceManager::Open(SC_MANAGER_CREATE_SERVICE, root), nullptr);
  EXPECT_EQ(LastServiceError(), ERROR_ACCESS_DENIED);
}

// Runs `body` in a child process as the unprivileged user nobody and returns
// its exit status; root passes every permission check, so only this shows
// what an ordinary user gets.
int RunAsNobody(const std::function<int()>& body) {
  // Supplementary groups are dropped first, then the group, then the user, because once the user
  // id is not root the process may no longer change its groups; any failure exits with 100, which
  // matches no expected value.
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(100);
    }
    // _exit passes only the low 8 bits of the body's result to the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal returns -1, which matches no expected value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServiceManagerTest, UnprivilegedUserMayReadButNotChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ASSERT_NE(Install(), nullptr);
  // Lets other users traverse the temporary directory so nobody can reach the folder inside it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string root = Root();
  struct Case {
    const char* what;
    std::function<int()> body;
    int expected;  // 0 success, else the last error modulo 256
  };
  // Nobody may open the manager to read and query a service's status, but asking for execute on
  // the manager, or for change or start rights on the service, is refused when the handle is
  // opened.
  const Case cases[] = {
      {"open manager to read", [root] { return ServiceManager::Open(GENERIC_READ, root) ? 0 : 1; },
       0},
      {"open manager to read and execute",
       [root] {
         return ServiceManager::Open(GENERIC_READ | GENERIC_EXECUTE, root)
                    ? 0
                    : static_cast<int>(LastServiceError());
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"open service to query status",
       [root] {
         auto m = ServiceManager::Open(GENERIC_READ, root);
         return m && m->OpenService("Gravix", SERVICE_QUERY_STATUS) ? 0 : 1;
       },
       0},
      {"open service to change its configuration",
       [root] {
         auto m = ServiceManager::Open(GENERIC_READ, root);
         if (!m) return 1;
         return m->OpenService("Gravix", SERVICE_CHANGE_CONFIG)
                    ? 0
                    : static_cast<int>(LastServiceError());
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"open service to start it",
       [root] {
         auto m = ServiceManager::Open(GENERIC_READ, root);
         if (!m) return 1;
         return m->OpenService("Gravix", SERVICE_START | SERVICE_QUERY_STATUS)
                    ? 0
                    : static_cast<int>(LastServiceError());
       },
       static_cast<int>(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunAsNobody(c.body), c.expected);
  }
}

TEST_F(ServiceManagerTest, StatusIsWhatTheRunningServiceReported) {
  auto manager = Install();
  ASSERT_NE(manager, nullptr);
  auto service = manager->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);

  std::optional<ServiceStatus> status = service->QueryStatus();
  ASSERT_TRUE(status);
  // With no status record ever written, the service reads as stopped rather than as an error.
  EXPECT_EQ(status->currentState, SERVICE_STOPPED) << "never reported";

  ServiceStatus pending;
  pending.currentState = SERVICE_START_PENDING;
  pending.checkPoint = 3;
  pending.waitHint = 2000;
  // The test's own live pid, so the record is believed and every field comes back as written.
  pending.processId = getpid();
  ASSERT_TRUE(WriteServiceStatus(Root(), "Gravix", pending));
  status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->currentState, SERVICE_START_PENDING);
  EXPECT_EQ(status->checkPoint, 3u);
  EXPECT_EQ(status->waitHint, 2000u);
  EXPECT_EQ(status->processId, getpid());

  // A process that is gone is stopped, whatever it last wrote.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ServiceStatus running;
  running.currentState = SERVICE_RUNNING;
  running.processId = child;
  ASSERT_TRUE(WriteServiceStatus(Root(), "Gravix", running));
  status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->currentState, SERVICE_STOPPED);
}

// The identity a status record carries: the start time of its process, and
// the program only when the service writes about itself.
TEST_F(ServiceManagerTest, StatusRecordsCarryTheProcessIdentity) {
  ASSERT_NE(Install(), nullptr);
  const std::string stat = ReadFile("/proc/self/stat");
  // The command name in field 2 may hold spaces or parentheses, so parsing starts two characters
  // past the last ')', at field 3; the loop then keeps field 22, the process start time in clock
  // ticks since boot.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, start;
  for (int number = 3; number <= 22 && fields >> field; ++number) start = field;
  char program[4096];
  // readlink does not end the text with a NUL, so its length n is used to build the string.
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(n, 0);
  const std::string self(program, static_cast<std::size_t>(n));

  ServiceStatus status;
  status.currentState = SERVICE_START_PENDING;
  status.processId = getpid();
  struct Case {
    const char* name;
    bool (*write)(const std::string&, std::string_view, const ServiceStatus&);
    bool hasProgram;
  };
  const Case cases[] = {
      {"the manager's record", &WriteServiceStatus, false},
      {"the service's own record", &WriteOwnServiceStatus, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(Root(), "Gravix", status));
    const std::string record = ReadFile(Root() + "/gravix.status");
    EXPECT_NE(record.find("\nstart_time=" + start + "\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nexe=" + self + "\n") != std::string::npos, c.hasProgram) << record;
  }
  // This test program is not the registered binary: its own record does not
  // read as the service, while the manager's record (written before the
  // registered program runs) does.
  auto service =
      ServiceManager::Open(GENERIC_READ, Root())->OpenService("Gravix", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->QueryStatus()->currentState, SERVICE_STOPPED);
  ASSERT_TRUE(WriteServiceStatus(Root(), "Gravix", status));
  EXPECT_EQ(service->QueryStatus()->currentState, SERVICE_START_PENDING);

  // A process that is gone has no start time to record: its record reads
  // stopped, whatever state it names.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  status.processId = child;
  ASSERT_TRUE(WriteServiceStatus(Root(), "Gravix", status));
  // For a reaped child no start time can be read, so the record omits start_time and reads as
  // stopped even though it names START_PENDING.
  EXPECT_EQ(ReadFile(Root() + "/gravix.status").find("start_time="), std::string::npos);
  EXPECT_EQ(service->QueryStatus()->currentState, SERVICE_STOPPED);
}

TEST(ServiceBackendTest, SelectionFollowsTheEnvironmentThenSystemd) {
  struct Case {
    const char* scmRoot;
    bool systemdRuns;
    ServiceBackendKind backend;
  };
  // A non-empty folder always selects the folder backend; an empty or unset value selects systemd
  // only when systemd runs.
  const Case cases[] = {
      {"/some/folder", true, ServiceBackendKind::kFolder},
      {"/some/folder", false, ServiceBackendKind::kFolder},
      {"", true, ServiceBackendKind::kSystemd},
      {nullptr, true, ServiceBackendKind::kSystemd},
      {nullptr, false, ServiceBackendKind::kFolder},
      {"", false, ServiceBackendKind::kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scmRoot != nullptr ? c.scmRoot : "(unset)") +
                 (c.systemdRuns ? " systemd" : ""));
    EXPECT_EQ(SelectServiceBackend(c.scmRoot, c.systemdRuns), c.backend);
  }
  // The machine's own answer follows the same rule, for the variable the
  // site names and no other.
  const char* old = getenv("GRAVIX_SCM_ROOT");
  // The value is copied, because the pointer from getenv may no longer be valid after the setenv
  // and unsetenv calls below.
  const std::string saved = old != nullptr ? old : "";
  struct stat st;
  // The usual test for systemd as the running init: /run/systemd/system must be a real directory,
  // and lstat does not follow a symlink there.
  const bool systemdRuns = lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  const ServiceBackendKind machine =
      systemdRuns ? ServiceBackendKind::kSystemd : ServiceBackendKind::kFolder;
  const ServiceDatabaseSite other("GRAVIX_TEST_SCM_ROOT", "/srv/other/scm", "/run/lock/other.lock");
  setenv("GRAVIX_SCM_ROOT", "/some/folder", 1);
  EXPECT_EQ(ActiveServiceBackend(GravixServiceSite()), ServiceBackendKind::kFolder);
  // The other site reads only its own variable, so GRAVIX_SCM_ROOT leaves its answer at the
  // machine default.
  EXPECT_EQ(ActiveServiceBackend(other), machine);
  unsetenv("GRAVIX_SCM_ROOT");
  EXPECT_EQ(ActiveServiceBackend(GravixServiceSite()), machine);
  setenv("GRAVIX_TEST_SCM_ROOT", "/some/folder", 1);
  EXPECT_EQ(ActiveServiceBackend(other), ServiceBackendKind::kFolder);
  unsetenv("GRAVIX_TEST_SCM_ROOT");
  if (old != nullptr) setenv("GRAVIX_SCM_ROOT", saved.c_str(), 1);
}

TEST(ServiceRecordTest, ValuesSurviveEncoding) {
  // The encoded form never holds CR or LF, so each value fits on one record line, and decoding
  // restores backslashes and escape-like text exactly.
  const std::string values[] = {"",        "plain", "a\\b", "\\n",
                                "x\ny\rz", "\\",    "=",    "# not a comment"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    std::string encoded = EncodeRecordValue(value);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    EXPECT_EQ(DecodeRecordValue(encoded), value);
  }
}

TEST(ServiceRecordTest, FolderComesFromTheSitesVariableElseItsDefault) {
  const char* old = getenv("GRAVIX_SCM_ROOT");
  std::string saved = old != nullptr ? old : "";
  const ServiceDatabaseSite other("GRAVIX_TEST_SCM_ROOT", "/srv/other/scm", "/run/lock/other.lock");
  struct Case {
    const char* value;  // of GRAVIX_SCM_ROOT; null: unset
    std::string gravix;
    std::string other;
  };
  // An empty variable counts as unset and falls back to the site's default folder.
  const Case cases[] = {
      {"/some/where", "/some/where", "/srv/other/scm"},
      {"", "/var/lib/gravix/scm", "/srv/other/scm"},
      {nullptr, "/var/lib/gravix/scm", "/srv/other/scm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("GRAVIX_SCM_ROOT", c.value, 1);
    } else {
      unsetenv("GRAVIX_SCM_ROOT");
    }
    EXPECT_EQ(ServiceDatabaseFolder(GravixServiceSite()), c.gravix);
    EXPECT_EQ(ServiceDatabaseFolder(other), c.other);
  }
  setenv("GRAVIX_TEST_SCM_ROOT", "/elsewhere", 1);
  EXPECT_EQ(ServiceDatabaseFolder(other), "/elsewhere");
  unsetenv("GRAVIX_TEST_SCM_ROOT");
  if (old != nullptr) setenv("GRAVIX_SCM_ROOT", saved.c_str(), 1);
}

// A site whose variable is unset and whose default folder is a temporary
// one: the manager opened on it keeps its records there.
TEST_F(ServiceManagerTest, OpeningASiteUsesTheFolderItNames) {
  unsetenv("GRAVIX_TEST_SCM_ROOT");
  struct stat st;
  // On a systemd machine an unset variable would select the systemd backend, so the variable is
  // pointed at the same folder; either way the folder is Root.
  if (lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode))
    setenv("GRAVIX_TEST_SCM_ROOT", Root().c_str(), 1);  // else systemd would be chosen
  const ServiceDatabaseSite site("GRAVIX_TEST_SCM_ROOT", Root(), dir_.path() + "/unused.lock");
  auto manager = ServiceManager::Open(site, SC_MANAGER_ALL_ACCESS);
  // The variable is cleared right after Open, and folder() still reports Root, so the folder is
  // fixed when the manager is opened.
  unsetenv("GRAVIX_TEST_SCM_ROOT");
  ASSERT_NE(manager, nullptr) << LastServiceError();
  EXPECT_EQ(manager->folder(), Root());
  ASSERT_NE(manager->CreateService(GravixConfig(), SERVICE_ALL_ACCESS), nullptr);
  EXPECT_NE(ReadFile(Root() + "/gravix.service").find("binary_path=/opt/gravix/gravixsrv"),
            std::string::npos);
  // The lock is the folder's, not the site's systemd lock file.
  EXPECT_NE(manager->Lock(), nullptr);
  // The lock was granted, yet the site's lock file was never created, so the folder backend does
  // not use it.
  EXPECT_NE(stat((dir_.path() + "/unused.lock").c_str(), &st), 0);
}

}  // namespace
}  // namespace gravix
