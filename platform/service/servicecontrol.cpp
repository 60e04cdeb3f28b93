// Starting and stopping installed services.
#include "platform/service/servicecontrol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/filelock.h"
#include "platform/posix/uniquefd.h"
#include "platform/service/systemdservice.h"

extern char** environ;

namespace gravix {
namespace {

bool Fail(std::uint32_t error) {
  SetLastServiceError(error);
  return false;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool MakePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  return true;
}

// Reads exactly `size` bytes; false on end of file or error.
bool ReadFull(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Async-signal-safe: runs between fork and exec.
void WriteErrno(int fd, int error) {
  while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The service program, in the grandchild: waits for the parent's go (end of
// file instead means give up), detaches its streams and folder, and runs
// the binary. Only async-signal-safe calls: the parent may have threads.
[[noreturn]] void RunService(const char* binary, int go, int exec_error) {
  char byte = 0;
  ssize_t n;
  while ((n = ::read(go, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) ::_exit(127);

  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
    WriteErrno(exec_error, errno);
    ::_exit(127);
  }
  if (null > 2) ::close(null);
  if (::chdir("/") != 0) {
    WriteErrno(exec_error, errno);
    ::_exit(127);
  }
  // Descriptors the caller did not mark close-on-exec (sockets, files of a
  // window system) are none of the service's business.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
  {
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<int>(limit.rlim_cur)
                        : 65536;
    for (int fd = 3; fd < top; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Signal dispositions and the mask are inherited through exec; the
  // service starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }

  char* const argv[] = {const_cast<char*>(binary), nullptr};
  ::execve(binary, argv, environ);
  WriteErrno(exec_error, errno);
  ::_exit(127);
}

// Forks the detached service process, stopped before exec until `go` is
// written. Returns its id, or -1 with the last error set.
pid_t SpawnDetached(const std::string& binary, const Pipe& go, const Pipe& exec_error) {
  Pipe pid_pipe;
  if (!MakePipe(pid_pipe)) {
    Fail(ERROR_GEN_FAILURE);
    return -1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    Fail(ERROR_GEN_FAILURE);
    return -1;
  }
  if (child == 0) {
    // The intermediate child makes the new session and leaves at once, so
    // that the service is nobody's child here and never waits as a zombie
    // for this process to reap it.
    ::setsid();
    const pid_t service = ::fork();
    if (service == 0) {
      // Only the parent may hold the writing end of "go", or its giving up
      // would never reach the service as end of file.
      ::close(go.write.get());
      ::close(exec_error.read.get());
      ::close(pid_pipe.read.get());
      ::close(pid_pipe.write.get());
      RunService(binary.c_str(), go.read.get(), exec_error.write.get());
    }
    while (::write(pid_pipe.write.get(), &service, sizeof service) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  pid_pipe.write.Reset();
  pid_t service = -1;
  if (!ReadFull(pid_pipe.read.get(), &service, sizeof service) || service <= 0) {
    Fail(ERROR_GEN_FAILURE);
    return -1;
  }
  return service;
}

// Holds the service database's lock (the one installers take) while a
// start checks and spawns.
class DatabaseLock {
 public:
  explicit DatabaseLock(const std::string& folder) : lock_(TryLockFile(folder + "/.lock")) {
    if (!lock_.opened) {
      error_ = ErrorFromErrno(lock_.error) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
                                                                  : ERROR_GEN_FAILURE;
    } else if (lock_.fd.get() < 0) {
      error_ = lock_.error == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_GEN_FAILURE;
    }
  }
  // ERROR_SUCCESS when held.
  std::uint32_t error() const { return error_; }

 private:
  FileLockAttempt lock_;
  std::uint32_t error_ = ERROR_SUCCESS;
};

}  // namespace

bool StartService(ServiceHandle& service) {
  if (!service.Allowed(SERVICE_START)) return false;
  if (service.systemd_) return service.systemd_->Start(service.name_, service.pendingCheckPoint_);
  DatabaseLock lock(service.folder_);
  if (lock.error() != ERROR_SUCCESS) return Fail(lock.error());

  // QueryStatus needs its own right; the start right implies looking.
  ServiceHandle looking(service.folder_, service.name_,
                        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  const std::optional<ServiceStatus> current = looking.QueryStatus();
  if (!current) return false;
  if (current->currentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  const std::optional<ServiceConfig> config = looking.QueryConfig();
  if (!config) return false;

  Pipe go;
  Pipe exec_error;
  if (!MakePipe(go) || !MakePipe(exec_error)) return Fail(ERROR_GEN_FAILURE);
  const pid_t pid = SpawnDetached(config->binaryPath, go, exec_error);
  if (pid < 0) return false;
  go.read.Reset();
  exec_error.write.Reset();

  // Recorded before the service may run, so that nobody reads a stale
  // "stopped" and the service's own reports always come after this one.
  ServiceStatus pending;
  pending.currentState = SERVICE_START_PENDING;
  pending.checkPoint = 0;
  pending.waitHint = kSpawnWaitHintMs;
  pending.processId = pid;
  if (!WriteServiceStatus(service.folder_, service.name_, pending)) {
    const std::uint32_t error = LastServiceError();
    go.write.Reset();  // the waiting process gives up
    return Fail(error);
  }
  const char byte = 'g';
  ssize_t n;
  while ((n = ::write(go.write.get(), &byte, 1)) < 0 && errno == EINTR) {
  }
  go.write.Reset();

  int error = 0;
  if (n == 1 && !ReadFull(exec_error.read.get(), &error, sizeof error)) {
    return true;  // end of file: the exec closed the pipe
  }
  if (n != 1) error = ECHILD;
  ServiceStatus stopped;
  stopped.exitCode = 1;
  WriteServiceStatus(service.folder_, service.name_, stopped);
  return Fail(ErrorFromErrno(error));
}

bool TakesStopControl(std::uint32_t state) {
  switch (state) {
    case SERVICE_RUNNING:
      return true;
    case SERVICE_STOPPED:
      return Fail(ERROR_SERVICE_NOT_ACTIVE);
    default:
      return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
}

bool ControlService(ServiceHandle& service, std::uint32_t control, ServiceStatus& status) {
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!service.Allowed(SERVICE_STOP)) return false;
  if (service.systemd_)
    return service.systemd_->Stop(service.name_, status, service.pendingCheckPoint_);
  ServiceHandle looking(service.folder_, service.name_, SERVICE_QUERY_STATUS);
  std::optional<ServiceStatus> current = looking.QueryStatus();
  if (!current) return false;
  status = *current;
  if (!TakesStopControl(current->currentState)) return false;
  // The signal goes through a descriptor of the process, checked again
  // after the descriptor was taken: a pid that a later process got between
  // the two reads fails that check, and the descriptor cannot be redirected
  // to another process afterwards.
  // (A kernel without process descriptors, before 5.3, gets the plain kill
  // after the second check.)
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, current->processId, 0)));
  if (process.get() < 0 && errno != ENOSYS) {
    return Fail(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE);
  }
  current = looking.QueryStatus();
  if (!current) return false;
  if (current->currentState != SERVICE_RUNNING || current->processId != status.processId) {
    status = *current;
    return Fail(current->currentState == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                         : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  const long sent = process.get() >= 0
                        ? ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0)
                        : ::kill(current->processId, SIGTERM);
  if (sent != 0) {
    return Fail(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE);
  }
  return true;
}

}  // namespace gravix
