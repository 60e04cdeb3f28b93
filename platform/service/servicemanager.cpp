// The service database in a folder, and the dispatch to systemd.
#include "platform/service/servicemanager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/asciicase.h"
#include "platform/posix/filelock.h"
#include "platform/service/systemdservice.h"

namespace gravix {

namespace {

thread_local std::uint32_t lastError = ERROR_SUCCESS;

bool Fail(std::uint32_t error) {
  lastError = error;
  return false;
}

std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::string RecordPath(const std::string& folder, std::string_view name) {
  return folder + "/" + AsciiLowerCase(std::string(name)) + ".service";
}

std::string StatusPath(const std::string& folder, std::string_view name) {
  return folder + "/" + AsciiLowerCase(std::string(name)) + ".status";
}

constexpr std::uint32_t kManagerChangeRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK |
                                               SC_MANAGER_MODIFY_BOOT_CONFIG | GENERIC_WRITE |
                                               GENERIC_EXECUTE | GENERIC_ALL;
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
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrorFromErrno(errno));
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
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
    return Fail(ErrorFromErrno(saved));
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
  if (!writers.held()) return Fail(ErrorFromErrno(errno));
  return ReplaceFile(StatusPath(folder, name), FormatRecord("gravix service status", record));
}

constexpr const char* kSystemdLockFile = "/run/lock/gravix-service-manager.lock";

}  // namespace

std::uint32_t LastServiceError() { return lastError; }
void SetLastServiceError(std::uint32_t error) { lastError = error; }

std::string ServiceErrorText(std::uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS:
      return "no error";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_PARAMETER:
      return "invalid parameter";
    case ERROR_INVALID_NAME:
      return "invalid service name";
    case ERROR_SERVICE_DATABASE_LOCKED:
      return "the service database is locked";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "the service is not installed";
    case ERROR_SERVICE_EXISTS:
      return "the service is already installed";
    default:
      return "error " + std::to_string(error);
  }
}

ServiceBackendKind SelectServiceBackend(const char* scmRoot, bool systemdRuns) {
  if (scmRoot != nullptr && *scmRoot != '\0') return ServiceBackendKind::kFolder;
  return systemdRuns ? ServiceBackendKind::kSystemd : ServiceBackendKind::kFolder;
}

ServiceBackendKind ActiveServiceBackend() {
  struct stat st;
  return SelectServiceBackend(std::getenv("GRAVIX_SCM_ROOT"),
                              ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode));
}

std::string ServiceDatabaseFolder() {
  const char* root = std::getenv("GRAVIX_SCM_ROOT");
  return root != nullptr && *root != '\0' ? root : "/var/lib/gravix/scm";
}

bool IsValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string EncodeRecordValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DecodeRecordValue(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

ServiceManager::ServiceManager(std::string folder, std::uint32_t access,
                               std::shared_ptr<SystemdServices> systemd)
    : folder_(std::move(folder)), access_(access), systemd_(std::move(systemd)) {}

std::unique_ptr<ServiceManager> ServiceManager::Open(std::uint32_t access) {
  if (ActiveServiceBackend() == ServiceBackendKind::kFolder)
    return Open(access, ServiceDatabaseFolder());
  // Changing units and writing unit files is root's; systemd itself decides
  // on starting and stopping.
  if ((access & (kManagerChangeRights & ~(GENERIC_EXECUTE | SC_MANAGER_LOCK))) != 0 &&
      ::geteuid() != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::shared_ptr<SystemdServices> systemd = SystemdServices::Connect();
  if (!systemd) return nullptr;
  return std::unique_ptr<ServiceManager>(
      new ServiceManager(std::string(), access, std::move(systemd)));
}

std::unique_ptr<ServiceManager> ServiceManager::Open(std::uint32_t access, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((access & kManagerChangeRights) != 0) {
    if (!MakeFolders(folder)) return nullptr;
    if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
      Fail(ErrorFromErrno(errno));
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
      Fail(ErrorFromErrno(errno));
      return nullptr;
    }
  }
  return std::unique_ptr<ServiceManager>(new ServiceManager(std::move(folder), access, nullptr));
}

std::unique_ptr<ServiceDatabaseLock> ServiceManager::Lock() {
  if ((access_ & (SC_MANAGER_LOCK | GENERIC_EXECUTE | GENERIC_ALL)) == 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string path = systemd_ ? kSystemdLockFile : folder_ + "/.lock";
  FileLockAttempt lock = TryLockFile(path);
  if (!lock.opened) {
    Fail(ErrorFromErrno(lock.error));
    return nullptr;
  }
  if (lock.fd.get() < 0) {
    Fail(lock.error == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_GEN_FAILURE);
    return nullptr;
  }
  return std::unique_ptr<ServiceDatabaseLock>(new ServiceDatabaseLock(std::move(lock.fd)));
}

std::unique_ptr<ServiceHandle> ServiceManager::OpenService(std::string_view name,
                                                           std::uint32_t access) {
  if (!IsValidServiceName(name)) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (systemd_) {
    if (!systemd_->IsInstalled(name)) return nullptr;
    // Files under /etc and enablement are root's to change.
    if ((access & (SERVICE_CHANGE_CONFIG | DELETE | GENERIC_WRITE | GENERIC_ALL)) != 0 &&
        ::geteuid() != 0) {
      Fail(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    return std::unique_ptr<ServiceHandle>(
        new ServiceHandle({}, std::string(name), access, systemd_));
  }
  std::string path = RecordPath(folder_, name);
  std::optional<Record> record = ReadRecord(path);
  if (!record) {
    Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
    return nullptr;
  }
  if ((access & kServiceChangeRights) != 0 &&
      (::access(folder_.c_str(), W_OK | X_OK) != 0 || ::access(path.c_str(), W_OK) != 0)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string stored = Field(*record, "name");
  return std::unique_ptr<ServiceHandle>(
      new ServiceHandle(folder_, stored.empty() ? std::string(name) : stored, access));
}

std::unique_ptr<ServiceHandle> ServiceManager::CreateService(const ServiceConfig& config,
                                                             std::uint32_t access) {
  if ((access_ & (SC_MANAGER_CREATE_SERVICE | GENERIC_WRITE | GENERIC_ALL)) == 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!IsValidServiceName(config.name)) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (config.binaryPath.empty() || config.binaryPath[0] != '/') {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (systemd_) {
    std::string unitFile;
    if (!systemd_->Install(config, unitFile)) return nullptr;
    std::unique_ptr<ServiceHandle> service(new ServiceHandle({}, config.name, access, systemd_));
    service->unitFile_ = std::move(unitFile);
    return service;
  }
  std::string path = RecordPath(folder_, config.name);
  WritersLock writers(folder_);
  if (!writers.held()) {
    Fail(ErrorFromErrno(errno));
    return nullptr;
  }
  std::string temp =
      WriteBeside(path, FormatRecord("gravix service record", ConfigRecord(config)), ".create");
  if (temp.empty()) return nullptr;
  // link(2) refuses an existing target, so of two installers only one wins.
  int linked = ::link(temp.c_str(), path.c_str());
  int saved = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    Fail(saved == EEXIST ? ERROR_SERVICE_EXISTS : ErrorFromErrno(saved));
    return nullptr;
  }
  // A status left by an earlier installation of the same name does not
  // belong to this one.
  ::unlink(StatusPath(folder_, config.name).c_str());
  return std::unique_ptr<ServiceHandle>(new ServiceHandle(folder_, config.name, access));
}

ServiceDatabaseLock::~ServiceDatabaseLock() { Unlock(); }

void ServiceDatabaseLock::Unlock() {
  if (fd_.get() < 0) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.Reset();
}

bool ServiceHandle::Allowed(std::uint32_t right) {
  if ((access_ & (right | GENERIC_ALL)) != 0) return true;
  // Generic rights stand for the specific ones they map to.
  const std::uint32_t read = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                             SERVICE_ENUMERATE_DEPENDENTS;
  const std::uint32_t execute = SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL;
  if ((access_ & GENERIC_READ) != 0 && (right & read) != 0) return true;
  if ((access_ & GENERIC_WRITE) != 0 && (right & SERVICE_CHANGE_CONFIG) != 0) return true;
  if ((access_ & GENERIC_EXECUTE) != 0 && (right & execute) != 0) return true;
  return Fail(ERROR_ACCESS_DENIED);
}

std::optional<ServiceConfig> ServiceHandle::QueryConfig() {
  if (!Allowed(SERVICE_QUERY_CONFIG)) return std::nullopt;
  if (systemd_) return systemd_->QueryConfig(name_);
  std::optional<Record> record = ReadRecord(RecordPath(folder_, name_));
  if (!record) {
    Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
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

bool ServiceHandle::SetDescription(std::string_view description) {
  if (!Allowed(SERVICE_CHANGE_CONFIG)) return false;
  if (systemd_) return systemd_->SetDescription(name_, description);
  std::string path = RecordPath(folder_, name_);
  WritersLock writers(folder_);
  if (!writers.held()) return Fail(ErrorFromErrno(errno));
  std::optional<Record> record = ReadRecord(path);
  if (!record) return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
  (*record)["description"] = std::string(description);
  return ReplaceFile(path, FormatRecord("gravix service record", *record));
}

bool ServiceHandle::Delete() {
  if (!Allowed(DELETE)) return false;
  if (systemd_) return systemd_->Uninstall(name_);
  WritersLock writers(folder_);
  if (::unlink(RecordPath(folder_, name_).c_str()) != 0) {
    return Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
  }
  ::unlink(StatusPath(folder_, name_).c_str());
  return true;
}

std::optional<ServiceStatus> ServiceHandle::QueryStatus() {
  if (!Allowed(SERVICE_QUERY_STATUS)) return std::nullopt;
  if (systemd_) return systemd_->QueryStatus(name_, pendingCheckPoint_);
  const std::optional<Record> registration = ReadRecord(RecordPath(folder_, name_));
  if (!registration) {
    Fail(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
    return std::nullopt;
  }
  ServiceStatus status;
  std::optional<Record> record = ReadRecord(StatusPath(folder_, name_));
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

std::string ServiceHandle::InstalledMessage() const {
  if (!systemd_) return "Service \"" + name_ + "\" installed.";
  std::string unit = SystemdServices::UnitName(name_);
  unit.resize(unit.size() - std::string_view(".service").size());
  return "Service \"" + name_ + "\" installed and enabled: unit file " + unitFile_ +
         ". \"systemctl start " + unit + "\" starts it now.";
}

bool WriteServiceStatus(const std::string& folder, std::string_view name,
                        const ServiceStatus& status) {
  return WriteStatusRecord(folder, name, status, false);
}

bool WriteOwnServiceStatus(const std::string& folder, std::string_view name,
                           const ServiceStatus& status) {
  return WriteStatusRecord(folder, name, status, true);
}

}  // namespace gravix
