// The service database in a folder, and services run as detached processes.
#include "platform/service/folderbackend.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/posix/asciicase.h"
#include "platform/posix/filelock.h"
#include "platform/posix/uniquefd.h"
#include "platform/service/servicecontrol.h"

extern char** environ;

namespace gravix {
namespace {

bool Fail(std::uint32_t error) {
  SetLastServiceError(error);
  return false;
}

std::string RecordPath(const std::string& folder, std::string_view name) {
  return folder + "/" + AsciiLowerCase(std::string(name)) + ".service";
}

std::string StatusPath(const std::string& folder, std::string_view name) {
  return folder + "/" + AsciiLowerCase(std::string(name)) + ".status";
}

constexpr std::uint32_t kServiceChangeRights =
    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
    SERVICE_USER_DEFINED_CONTROL | DELETE | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// Creates `folder` and its missing parents.
bool MakeFolders(const std::string& folder) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
      return Fail(ServiceErrorFromErrno(errno));
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Fail(ServiceErrorFromErrno(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return true;
}

using Record = std::map<std::string, std::string>;

std::string FormatRecord(std::string_view heading, const Record& record) {
  std::string text = "# ";
  text += heading;
  text += '\n';
  for (const auto& [key, value] : record) text += key + "=" + EncodeRecordValue(value) + "\n";
  return text;
}

// Reads a record file; nullopt with errno set when it cannot be opened.
std::optional<Record> ReadRecord(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Record record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    record[line.substr(0, eq)] = DecodeRecordValue(std::string_view(line).substr(eq + 1));
  }
  return record;
}

// Serialises the writers of one database folder, so that the file beside a
// record ("<record>.new") has one writer at a time. Released by the kernel
// when a writer dies; a leftover ".new" file is simply overwritten.
class WritersLock {
 public:
  explicit WritersLock(const std::string& folder)
      : fd_(::open((folder + "/.writers").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_.get() >= 0) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool held() const { return fd_.get() >= 0; }

 private:
  UniqueFd fd_;
};

// Writes `text` to the file `path` + `suffix` and returns its name, or an
// empty text with the last error set. REQUIRES: a WritersLock on the folder.
std::string WriteBeside(const std::string& path, const std::string& text,
                        const char* suffix = ".new") {
  std::string temp = path + suffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Fail(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                             : ERROR_GEN_FAILURE);
    return {};
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      Fail(ERROR_GEN_FAILURE);
      return {};
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temp.c_str());
    Fail(ERROR_GEN_FAILURE);
    return {};
  }
  return temp;
}

// REQUIRES: a WritersLock on the folder.
bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string temp = WriteBeside(path, text);
  if (temp.empty()) return false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return Fail(ServiceErrorFromErrno(saved));
  }
  return true;
}

std::uint32_t ToNumber(const Record& record, const std::string& key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(it->second.c_str(), &end, 10);
  return end != it->second.c_str() ? static_cast<std::uint32_t>(value) : 0;
}

std::string Field(const Record& record, const std::string& key) {
  auto it = record.find(key);
  return it == record.end() ? std::string() : it->second;
}

Record ConfigRecord(const ServiceConfig& config) {
  return {{"name", config.name},
          {"display_name", config.displayName},
          {"description", config.description},
          {"start_type", std::to_string(config.startType)},
          {"binary_path", config.binaryPath}};
}

// What /proc/PID/stat tells of a process: its state letter and its start
// time (clock ticks after boot, field 22). nullopt when there is no such
// process (or /proc hides it).
struct ProcessStat {
  char state;
  std::string startTime;
};

std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The fields follow the command name, which is in parentheses and may
  // itself hold blanks and parentheses: field 3 (the state) comes after the
  // last ")", and field 22 nineteen fields later.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  ProcessStat result{};
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3) result.state = field[0];
    if (number == 22) result.startTime = field;
  }
  if (result.startTime.empty()) return std::nullopt;
  return result;
}

// The program a process runs, as /proc/PID/exe names it (a program replaced
// on disk since it started still names its old path). nullopt when it
// cannot be read (another user's process, or gone).
std::optional<std::string> ProcessProgram(pid_t pid) {
  char buffer[4096];
  const ssize_t n =
      ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether the process that a status record names is still the one that
// wrote it (see ServiceHandle::QueryStatus). A dead process that nobody has
// reaped yet (an orphan waits for init, which may be slow) still answers
// kill(pid, 0) and has its stat: it is not running.
bool IsRecordedProcess(const Record& record, pid_t pid, const std::string& registeredBinary) {
  const std::string recordedStart = Field(record, "start_time");
  if (pid <= 0 || recordedStart.empty()) return false;
  const std::optional<ProcessStat> stat = ReadProcessStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->startTime != recordedStart)
    return false;
  const std::string recordedProgram = Field(record, "exe");
  if (recordedProgram.empty()) return true;  // the manager's record, before the program ran
  if (recordedProgram != registeredBinary && !SameFile(recordedProgram, registeredBinary))
    return false;
  const std::optional<std::string> program = ProcessProgram(pid);
  return !program || *program == recordedProgram;
}

bool WriteStatusRecord(const std::string& folder, std::string_view name,
                       const ServiceStatus& status, bool own) {
  if (!IsValidServiceName(name)) return Fail(ERROR_INVALID_NAME);
  Record record{{"state", std::to_string(status.currentState)},
                {"check_point", std::to_string(status.checkPoint)},
                {"wait_hint", std::to_string(status.waitHint)},
                {"exit_code", std::to_string(status.exitCode)},
                {"pid", std::to_string(status.processId)}};
  if (const std::optional<ProcessStat> stat = ReadProcessStat(status.processId)) {
    record["start_time"] = stat->startTime;
  }
  if (own) {
    if (const std::optional<std::string> program = ProcessProgram(status.processId))
      record["exe"] = *program;
  }
  WritersLock writers(folder);
  if (!writers.held()) return Fail(ServiceErrorFromErrno(errno));
  return ReplaceFile(StatusPath(folder, name), FormatRecord("gravix service status", record));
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

// What a failed exec of the service's binary means to a controller.
std::uint32_t ExecError(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ServiceErrorFromErrno(error);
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
      error_ = ServiceErrorFromErrno(lock_.error) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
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

std::shared_ptr<FolderBackend> FolderBackend::Open(std::string folder, bool changes) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (changes) {
    if (!MakeFolders(folder)) return nullptr;
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
      Fail(ServiceErrorFromErrno(errno));
      return nullptr;
    }
  } else {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode) || ::access(folder.c_str(), R_OK | X_OK) != 0) {
        Fail(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    } else if (errno != ENOENT) {
      Fail(ServiceErrorFromErrno(errno));
      return nullptr;
    }
  }
  return std::make_shared<FolderBackend>(std::move(folder));
}

FolderBackend::FolderBackend(std::string folder) : folder_(std::move(folder)) {
  assert(!folder_.empty());
  assert(folder_.size() == 1 || folder_.back() != '/');
}

std::string FolderBackend::LockPath() const { return folder_ + "/.lock"; }

bool FolderBackend::OpenService(std::string_view name, std::uint32_t access,
                                std::string& storedName) {
  std::string path = RecordPath(folder_, name);
  std::optional<Record> record = ReadRecord(path);
  if (!record) {
    return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ServiceErrorFromErrno(errno));
  }
  if ((access & kServiceChangeRights) != 0 &&
      (::access(folder_.c_str(), W_OK | X_OK) != 0 || ::access(path.c_str(), W_OK) != 0)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  std::string stored = Field(*record, "name");
  storedName = stored.empty() ? std::string(name) : stored;
  return true;
}

bool FolderBackend::CreateService(const ServiceConfig& config, std::string& unitFile) {
  unitFile.clear();
  std::string path = RecordPath(folder_, config.name);
  WritersLock writers(folder_);
  if (!writers.held()) return Fail(ServiceErrorFromErrno(errno));
  std::string temp =
      WriteBeside(path, FormatRecord("gravix service record", ConfigRecord(config)), ".create");
  if (temp.empty()) return false;
  // link(2) refuses an existing target, so of two installers only one wins.
  int linked = ::link(temp.c_str(), path.c_str());
  int saved = errno;
  ::unlink(temp.c_str());
  if (linked != 0)
    return Fail(saved == EEXIST ? ERROR_SERVICE_EXISTS : ServiceErrorFromErrno(saved));
  // A status left by an earlier installation of the same name does not
  // belong to this one.
  ::unlink(StatusPath(folder_, config.name).c_str());
  return true;
}

std::optional<ServiceConfig> FolderBackend::QueryConfig(std::string_view name) {
  std::optional<Record> record = ReadRecord(RecordPath(folder_, name));
  if (!record) {
    Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ServiceErrorFromErrno(errno));
    return std::nullopt;
  }
  ServiceConfig config;
  config.name = Field(*record, "name");
  config.displayName = Field(*record, "display_name");
  config.description = Field(*record, "description");
  config.startType = ToNumber(*record, "start_type");
  config.binaryPath = Field(*record, "binary_path");
  return config;
}

bool FolderBackend::SetDescription(std::string_view name, std::string_view description) {
  std::string path = RecordPath(folder_, name);
  WritersLock writers(folder_);
  if (!writers.held()) return Fail(ServiceErrorFromErrno(errno));
  std::optional<Record> record = ReadRecord(path);
  if (!record) {
    return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ServiceErrorFromErrno(errno));
  }
  (*record)["description"] = std::string(description);
  return ReplaceFile(path, FormatRecord("gravix service record", *record));
}

bool FolderBackend::Delete(std::string_view name) {
  WritersLock writers(folder_);
  if (::unlink(RecordPath(folder_, name).c_str()) != 0) {
    return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ServiceErrorFromErrno(errno));
  }
  ::unlink(StatusPath(folder_, name).c_str());
  return true;
}

std::optional<ServiceStatus> FolderBackend::QueryStatus(std::string_view name, std::uint32_t&) {
  const std::optional<Record> registration = ReadRecord(RecordPath(folder_, name));
  if (!registration) {
    Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ServiceErrorFromErrno(errno));
    return std::nullopt;
  }
  ServiceStatus status;
  std::optional<Record> record = ReadRecord(StatusPath(folder_, name));
  if (!record) return status;  // never reported: stopped
  status.currentState = ToNumber(*record, "state");
  status.checkPoint = ToNumber(*record, "check_point");
  status.waitHint = ToNumber(*record, "wait_hint");
  status.exitCode = ToNumber(*record, "exit_code");
  status.processId = static_cast<pid_t>(ToNumber(*record, "pid"));
  // A process that died without reporting its stop is stopped all the same,
  // and so is one whose pid a later process got.
  if (status.currentState != SERVICE_STOPPED &&
      !IsRecordedProcess(*record, status.processId, Field(*registration, "binary_path"))) {
    status = ServiceStatus{};
  }
  if (status.currentState < SERVICE_STOPPED || status.currentState > 7) status = ServiceStatus{};
  return status;
}

std::string FolderBackend::InstalledMessage(std::string_view name, const std::string&) const {
  return "Service \"" + std::string(name) + "\" installed.";
}

bool FolderBackend::Start(std::string_view name, std::uint32_t&) {
  DatabaseLock lock(folder_);
  if (lock.error() != ERROR_SUCCESS) return Fail(lock.error());

  std::uint32_t unused = 0;
  const std::optional<ServiceStatus> current = QueryStatus(name, unused);
  if (!current) return false;
  if (current->currentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  const std::optional<ServiceConfig> config = QueryConfig(name);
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
  if (!WriteServiceStatus(folder_, name, pending)) {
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
  WriteServiceStatus(folder_, name, stopped);
  return Fail(ExecError(error));
}

bool FolderBackend::Stop(std::string_view name, ServiceStatus& status, std::uint32_t&) {
  std::uint32_t unused = 0;
  std::optional<ServiceStatus> current = QueryStatus(name, unused);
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
  current = QueryStatus(name, unused);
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

bool WriteServiceStatus(const std::string& folder, std::string_view name,
                        const ServiceStatus& status) {
  return WriteStatusRecord(folder, name, status, false);
}

bool WriteOwnServiceStatus(const std::string& folder, std::string_view name,
                           const ServiceStatus& status) {
  assert(status.processId == ::getpid());
  return WriteStatusRecord(folder, name, status, true);
}

}  // namespace gravix
