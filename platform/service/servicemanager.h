// The service manager: the database of installed services, and the handles
// through which installers and controllers use it. Every failing call
// returns false or a null handle and sets the calling thread's last error
// (LastServiceError()) to one of the error values below; each call names the
// values it can set. Rights are checked here; the rest is the work of a
// ServiceBackend (platform/service/servicebackend.h).
//
// This layer knows no particular service: the program names where its
// database is (ServiceDatabaseSite: an environment variable, a default
// folder, a lock file). Two backends, chosen by ServiceManager::Open(site,
// access) (callers never know which one runs):
//   - the site's folder variable set (not empty): the folder backend in the
//     folder it names;
//   - otherwise, when /run/systemd/system exists (systemd runs the machine):
//     systemd, through its D-Bus API (platform/service/systemdservice.h); a
//     service is the unit of its name in lower case with ".service",
//     installed when it is enabled;
//   - otherwise the folder backend in the site's default folder.
// ServiceManager::Open(access, folder) always opens the folder backend.
//
// The folder backend keeps the database in a folder.
// Files in it, per service (file names use the service name in lower case,
// because service names compare without regard to letter case):
//
//   <name>.service   the registration, written by installers:
//                      # gravix service record
//                      name=Gravix
//                      display_name=Vexalin C Network Server
//                      description=...
//                      start_type=2          (SERVICE_AUTO_START, ...)
//                      binary_path=/usr/lib/gravix/gravixsrv
//   <name>.status    the status, written by the running service (and the
//                    manager's first "start pending" record of a start):
//                      state=4  check_point=0  wait_hint=0  exit_code=0  pid=123
//                      start_time=4711  exe=/usr/lib/gravix/gravixsrv
//                    one "key=value" per line, as in the registration.
//                    start_time (field 22 of /proc/PID/stat) and exe (the
//                    program, only in the service's own records) tell the
//                    recorded process from a later one that got its pid.
//
// Values are one line each: "\" is written "\\", a line feed "\n" and a
// carriage return "\r". Readers ignore lines they do not know and take absent
// keys as empty or 0, so fields can be added later. Every file is replaced
// whole (written to "<file>.new", then renamed over it), so a reader sees the
// old or the new record, never a mix; a new registration is written to
// "<file>.create" and linked into place, which fails when it exists. Writers
// take flock(2) on "<folder>/.writers" while they write.
//
// "Lock the database" holds flock(2) on "<folder>/.lock": only one holder at
// a time, and the kernel releases it when the holder dies.
//
// Rights are checked against the folder's permissions: opening the manager
// with any right that changes the database, or a service with a right that
// changes its record, needs write access to the folder (and the record); read
// rights need read access. Root passes every check.
//
// Threading: handles are used by one thread at a time; separate handles, in
// one process or several, may be used at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/uniquefd.h"

namespace gravix {

// Access rights, error values, start types and states by the numbers callers
// compare with.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000u;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000u;
inline constexpr std::uint32_t DELETE = 0x00010000u;

inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001u;
inline constexpr std::uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002u;
inline constexpr std::uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004u;
inline constexpr std::uint32_t SC_MANAGER_LOCK = 0x0008u;
inline constexpr std::uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010u;
inline constexpr std::uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020u;
inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003Fu;

inline constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001u;
inline constexpr std::uint32_t SERVICE_CHANGE_CONFIG = 0x0002u;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004u;
inline constexpr std::uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008u;
inline constexpr std::uint32_t SERVICE_START = 0x0010u;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020u;
inline constexpr std::uint32_t SERVICE_PAUSE_CONTINUE = 0x0040u;
inline constexpr std::uint32_t SERVICE_INTERROGATE = 0x0080u;
inline constexpr std::uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100u;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FFu;

inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr std::uint32_t ERROR_SERVICE_EXISTS = 1073;
// Any other failure of the file system (disk full, I/O error, ...).
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;

// The calling thread's last error, set by every failing call of this layer
// (and left alone by succeeding ones).
std::uint32_t LastServiceError();
void SetLastServiceError(std::uint32_t error);
// The error value of a failed system call's errno: ERROR_ACCESS_DENIED for
// a refusal (EACCES, EPERM, EROFS, ENOTDIR), ERROR_GEN_FAILURE otherwise.
std::uint32_t ServiceErrorFromErrno(int error);
// A short English text for an error value ("access denied", ...).
std::string ServiceErrorText(std::uint32_t error);

// Where a program's service database is. Every member is required: the
// program states them once, this layer assumes none.
struct ServiceDatabaseSite {
  ServiceDatabaseSite(std::string folderVariable, std::string defaultFolder,
                      std::string systemdLockFile)
      : folderVariable(std::move(folderVariable)),
        defaultFolder(std::move(defaultFolder)),
        systemdLockFile(std::move(systemdLockFile)) {}
  // The environment variable that names the folder backend's folder.
  std::string folderVariable;
  // The folder backend's folder when that variable is unset or empty.
  std::string defaultFolder;
  // What ServiceManager::Lock() locks under systemd.
  std::string systemdLockFile;
};

// The folder backend's folder: the value of the site's folder variable when
// it is set and not empty, else its default folder.
std::string ServiceDatabaseFolder(const ServiceDatabaseSite& site);

enum class ServiceBackendKind { kFolder, kSystemd };
// The selection rule above, from the value of the folder variable (null when
// unset) and whether systemd runs the machine.
ServiceBackendKind SelectServiceBackend(const char* folderVariableValue, bool systemdRuns);
// The backend that ServiceManager::Open(site, access) uses on this machine now.
ServiceBackendKind ActiveServiceBackend(const ServiceDatabaseSite& site);

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::uint32_t startType = SERVICE_DEMAND_START;
  std::string binaryPath;
  // Used by systemd's CreateService only (neither stored nor queried): the
  // service's unit file text, whose ExecStart= is replaced by binaryPath,
  // and the sysusers.d lines of the user it runs as.
  std::string unitTemplate;
  std::string sysusers;
};

// What the running service reports about itself.
struct ServiceStatus {
  std::uint32_t currentState = SERVICE_STOPPED;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;  // milliseconds
  std::uint32_t exitCode = 0;
  pid_t processId = 0;
};

// Service names: 1 to 256 characters, none of them '/', '\\' or a control
// character, and not "." or "..". Anything else is ERROR_INVALID_NAME.
bool IsValidServiceName(std::string_view name);

class ServiceBackend;
class ServiceDatabaseLock;
class ServiceHandle;

// An open service manager. Closing is the destructor.
class ServiceManager {
 public:
  // Opens the machine's service manager (the backend ActiveServiceBackend(site)
  // names) with `access` (SC_MANAGER_* or GENERIC_* rights). Under systemd,
  // rights that change the database need root (else ERROR_ACCESS_DENIED), and
  // a bus that cannot be reached is ERROR_GEN_FAILURE (ERROR_ACCESS_DENIED
  // when refused).
  static std::unique_ptr<ServiceManager> Open(const ServiceDatabaseSite& site,
                                              std::uint32_t access);
  // Opens the folder database in `folder` with `access`. Rights that change
  // the database create the folder when it is missing and need write access
  // to it; others need read access to it when it exists (a missing folder is
  // a database without services). Returns null with ERROR_ACCESS_DENIED when
  // the folder does not allow the rights.
  static std::unique_ptr<ServiceManager> Open(std::uint32_t access, std::string folder);

  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Locks the database until the returned lock is unlocked or destroyed.
  // Needs SC_MANAGER_LOCK (GENERIC_EXECUTE includes it) among the manager's
  // rights. Fails with ERROR_ACCESS_DENIED without that right, with
  // ERROR_SERVICE_DATABASE_LOCKED when another holder has the lock. Never
  // waits. Under systemd the lock is flock(2) on the site's systemd lock
  // file: it serialises our own installers (systemd serialises its jobs
  // itself).
  std::unique_ptr<ServiceDatabaseLock> Lock();

  // Opens an installed service. Fails with ERROR_INVALID_NAME,
  // ERROR_SERVICE_DOES_NOT_EXIST, or ERROR_ACCESS_DENIED when the files do not
  // allow `access` (SERVICE_* rights, DELETE, GENERIC_*).
  std::unique_ptr<ServiceHandle> OpenService(std::string_view name, std::uint32_t access);

  // Registers a service and opens it with `access`. Needs
  // SC_MANAGER_CREATE_SERVICE (or GENERIC_WRITE) among the manager's rights,
  // else ERROR_ACCESS_DENIED. Fails with
  // ERROR_SERVICE_EXISTS when a service of that name (in any letter case) is
  // installed, ERROR_INVALID_NAME, ERROR_INVALID_PARAMETER for a binary path
  // that is not absolute, ERROR_ACCESS_DENIED. Registration is atomic: two
  // installers of one name cannot both succeed. Under systemd this is
  // SystemdServices::Install, with its failure values.
  std::unique_ptr<ServiceHandle> CreateService(const ServiceConfig& config, std::uint32_t access);

  // The folder backend's folder; empty under systemd.
  const std::string& folder() const { return folder_; }

 private:
  ServiceManager(std::string folder, std::uint32_t access, std::shared_ptr<ServiceBackend> backend);
  const std::string folder_;
  const std::uint32_t access_;
  const std::shared_ptr<ServiceBackend> backend_;  // never null
};

// The lock of a service database.
class ServiceDatabaseLock {
 public:
  ~ServiceDatabaseLock();
  ServiceDatabaseLock(const ServiceDatabaseLock&) = delete;
  ServiceDatabaseLock& operator=(const ServiceDatabaseLock&) = delete;
  // Releases the lock now; later calls do nothing.
  void Unlock();

 private:
  friend class ServiceManager;
  explicit ServiceDatabaseLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// An open service. Closing is the destructor.
class ServiceHandle {
 public:
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  // The handle's rights are checked first: each call needs the right it
  // names, else it fails with ERROR_ACCESS_DENIED.
  //
  // The registration as stored now. Needs SERVICE_QUERY_CONFIG.
  std::optional<ServiceConfig> QueryConfig();
  // Replaces the description. Needs SERVICE_CHANGE_CONFIG. Fails with
  // ERROR_SERVICE_DOES_NOT_EXIST when the service was removed meanwhile,
  // ERROR_GEN_FAILURE when the record cannot be written.
  bool SetDescription(std::string_view description);
  // Removes the registration and the status record. Needs DELETE.
  // Under systemd: stops the unit if it runs, disables it and removes what
  // the install wrote (SystemdServices::Uninstall).
  bool Delete();
  // The status the service last reported; a service that never reported, or
  // whose reporting process has died, reads as SERVICE_STOPPED. So does a
  // record whose process is not the one that wrote it: its start time
  // differs (or was not recorded), or, in a record the service wrote
  // itself, its program is not the recorded one or not the registered
  // binary. (A program that cannot be read, /proc/PID/exe of another user's
  // process, leaves the decision to the start time.)
  // Needs SERVICE_QUERY_STATUS. Under systemd: the unit's state
  // (SystemdServices::QueryStatus), with check points counted per handle.
  std::optional<ServiceStatus> QueryStatus();

  // One line for the administrator after CreateService: what was installed
  // and how it starts.
  std::string InstalledMessage() const;

  const std::string& name() const { return name_; }

 private:
  friend class ServiceManager;
  // The run-time side (platform/service/servicecontrol.h) works on the same records.
  friend bool StartService(ServiceHandle& service);
  friend bool ControlService(ServiceHandle& service, std::uint32_t control, ServiceStatus& status);
  ServiceHandle(std::string name, std::uint32_t access, std::shared_ptr<ServiceBackend> backend)
      : name_(std::move(name)), access_(access), backend_(std::move(backend)) {}
  bool Allowed(std::uint32_t right);
  const std::string name_;
  const std::uint32_t access_;
  const std::shared_ptr<ServiceBackend> backend_;  // never null
  std::uint32_t pendingCheckPoint_ = 0;            // the backend's count of pending queries
  std::string unitFile_;                           // what CreateService enabled, if anything
};

// Replaces the status record of service `name` in `folder` (folder backend),
// with the start time of status.processId when that process exists (a
// record without one reads stopped). Used by the manager for the record of
// a process it started. Returns false (last error set) when it cannot be
// written.
bool WriteServiceStatus(const std::string& folder, std::string_view name,
                        const ServiceStatus& status);
// The running service's side: as WriteServiceStatus, and records this
// program as the process's executable. REQUIRES: status.processId is this
// process.
bool WriteOwnServiceStatus(const std::string& folder, std::string_view name,
                           const ServiceStatus& status);

// Pure record text helpers, exposed for tests: a record is "key=value" lines.
std::string EncodeRecordValue(std::string_view value);
std::string DecodeRecordValue(std::string_view text);

}  // namespace gravix
