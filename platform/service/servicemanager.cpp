// The service manager and its handles: rights and names checked here, the
// rest done by the backend the manager was opened with.
#include "platform/service/servicemanager.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/filelock.h"
#include "platform/service/folderbackend.h"
#include "platform/service/systemdservice.h"

namespace gravix {

namespace {

// One value per thread, so concurrent threads never see each other's failures; it starts as
// ERROR_SUCCESS, and succeeding calls leave it unchanged.
thread_local std::uint32_t lastError = ERROR_SUCCESS;

bool Fail(std::uint32_t error) {
  lastError = error;
  return false;
}

// Rights that change the database. The folder backend is opened writable when any of them is
// requested; under systemd the same set, minus GENERIC_EXECUTE and SC_MANAGER_LOCK, requires root.
constexpr std::uint32_t kManagerChangeRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK |
                                               SC_MANAGER_MODIFY_BOOT_CONFIG | GENERIC_WRITE |
                                               GENERIC_EXECUTE | GENERIC_ALL;

}  // namespace

std::uint32_t LastServiceError() { return lastError; }

std::uint32_t ServiceErrorFromErrno(int error) {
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

void SetLastServiceError(std::uint32_t error) { lastError = error; }

// Values without a text of their own fall through to the number, e.g. 1062 reads "error 1062".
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

// An empty value counts as unset. For example, the variable set to "/srv/x" selects the folder
// backend even when systemd runs, while "" with systemd running selects systemd.
ServiceBackendKind SelectServiceBackend(const char* folderVariableValue, bool systemdRuns) {
  if (folderVariableValue != nullptr && *folderVariableValue != '\0')
    return ServiceBackendKind::kFolder;
  return systemdRuns ? ServiceBackendKind::kSystemd : ServiceBackendKind::kFolder;
}

ServiceBackendKind ActiveServiceBackend(const ServiceDatabaseSite& site) {
  struct stat st;
  // lstat, not stat, so a symbolic link at that path does not count as systemd running.
  return SelectServiceBackend(std::getenv(site.folderVariable.c_str()),
                              ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode));
}

std::string ServiceDatabaseFolder(const ServiceDatabaseSite& site) {
  const char* root = std::getenv(site.folderVariable.c_str());
  return root != nullptr && *root != '\0' ? std::string(root) : site.defaultFolder;
}

// The check is per byte: bytes of 0x80 and above pass, so UTF-8 names are accepted.
bool IsValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (char c : name) {
    // Without the unsigned cast, bytes of 0x80 and above would be negative on a signed char and
    // would wrongly fail the test against 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Each character is escaped on its own, so the result stays on one line. For example, `C:\x`
// followed by a line feed becomes `C:\\x\n`.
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

// Reverses EncodeRecordValue: after a backslash, 'n' gives a line feed, 'r' a carriage return, and
// any other character stands for itself, so "\\" gives "\". A lone backslash at the very end is
// kept as is.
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
                               std::shared_ptr<ServiceBackend> backend)
    : folder_(std::move(folder)), access_(access), backend_(std::move(backend)) {}

std::unique_ptr<ServiceManager> ServiceManager::Open(const ServiceDatabaseSite& site,
                                                     std::uint32_t access) {
  if (ActiveServiceBackend(site) == ServiceBackendKind::kFolder)
    return Open(access, ServiceDatabaseFolder(site));
  // Changing units and writing unit files is root's; systemd itself decides
  // on starting and stopping.
  if ((access & (kManagerChangeRights & ~(GENERIC_EXECUTE | SC_MANAGER_LOCK))) != 0 &&
      ::geteuid() != 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::shared_ptr<SystemdServices> systemd = SystemdServices::Connect(site.systemdLockFile);
  // A failed connection yields null, with the last error left as Connect set it.
  if (!systemd) return nullptr;
  return std::unique_ptr<ServiceManager>(
      new ServiceManager(std::string(), access, std::move(systemd)));
}

std::unique_ptr<ServiceManager> ServiceManager::Open(std::uint32_t access, std::string folder) {
  std::shared_ptr<FolderBackend> backend =
      FolderBackend::Open(std::move(folder), (access & kManagerChangeRights) != 0);
  if (!backend) return nullptr;
  // The folder is read back from the backend because the argument was moved into it.
  std::string opened = backend->folder();
  return std::unique_ptr<ServiceManager>(
      new ServiceManager(std::move(opened), access, std::move(backend)));
}

std::unique_ptr<ServiceDatabaseLock> ServiceManager::Lock() {
  // GENERIC_ALL also grants the lock.
  if ((access_ & (SC_MANAGER_LOCK | GENERIC_EXECUTE | GENERIC_ALL)) == 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  FileLockAttempt lock = TryLockFile(backend_->LockPath());
  // The lock file could not be opened, so its errno is mapped to a service error.
  if (!lock.opened) {
    Fail(ServiceErrorFromErrno(lock.error));
    return nullptr;
  }
  // The file opened but no lock was taken; EWOULDBLOCK means another holder has it, since the
  // attempt never waits.
  if (lock.fd.get() < 0) {
    Fail(lock.error == EWOULDBLOCK ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_GEN_FAILURE);
    return nullptr;
  }
  return std::unique_ptr<ServiceDatabaseLock>(new ServiceDatabaseLock(std::move(lock.fd)));
}

std::unique_ptr<ServiceHandle> ServiceManager::OpenService(std::string_view name,
                                                           std::uint32_t access) {
  // Invalid names are refused before any backend work.
  if (!IsValidServiceName(name)) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::string stored;
  if (!backend_->OpenService(name, access, stored)) return nullptr;
  // The handle keeps the name as registered (its letter case) and shares the backend, so the
  // handle stays usable after the manager is destroyed.
  return std::unique_ptr<ServiceHandle>(new ServiceHandle(std::move(stored), access, backend_));
}

std::unique_ptr<ServiceHandle> ServiceManager::CreateService(const ServiceConfig& config,
                                                             std::uint32_t access) {
  // Checks run in this order: rights, name, absolute binary path; only then is the backend asked.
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
  std::string unitFile;
  if (!backend_->CreateService(config, unitFile)) return nullptr;
  // Unlike OpenService, the handle takes the name as given in config; unitFile_ is kept for
  // InstalledMessage.
  std::unique_ptr<ServiceHandle> service(new ServiceHandle(config.name, access, backend_));
  service->unitFile_ = std::move(unitFile);
  return service;
}

ServiceDatabaseLock::~ServiceDatabaseLock() { Unlock(); }

void ServiceDatabaseLock::Unlock() {
  // After the fd is reset, later calls, including the one from the destructor, return here without
  // doing anything.
  if (fd_.get() < 0) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.Reset();
}

bool ServiceHandle::Allowed(std::uint32_t right) {
  // A right granted directly or through GENERIC_ALL passes at once; otherwise a generic right
  // passes only when it maps to the requested one. For example, GENERIC_EXECUTE grants
  // SERVICE_STOP, whereas DELETE is granted only by DELETE itself or GENERIC_ALL.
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
  return backend_->QueryConfig(name_);
}

bool ServiceHandle::SetDescription(std::string_view description) {
  if (!Allowed(SERVICE_CHANGE_CONFIG)) return false;
  return backend_->SetDescription(name_, description);
}

bool ServiceHandle::Delete() {
  if (!Allowed(DELETE)) return false;
  return backend_->Delete(name_);
}

std::optional<ServiceStatus> ServiceHandle::QueryStatus() {
  if (!Allowed(SERVICE_QUERY_STATUS)) return std::nullopt;
  // The handle's counter is passed by reference, so check points advance per handle across
  // repeated queries.
  return backend_->QueryStatus(name_, pendingCheckPoint_);
}

std::string ServiceHandle::InstalledMessage() const {
  // unitFile_ is empty for handles that come from OpenService.
  return backend_->InstalledMessage(name_, unitFile_);
}

}  // namespace gravix
