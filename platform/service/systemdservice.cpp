// Installing and controlling services through systemd.
#include "platform/service/systemdservice.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/asciicase.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/systemdunit.h"

// Passed to posix_spawn so systemd-sysusers inherits this process's environment.
extern char** environ;

namespace gravix {

namespace {

// Units here take precedence over the package folders, which Install relies on when choosing a
// unit file.
constexpr const char* kEtcUnits = "/etc/systemd/system/";
// Where the package installs its units (the same folder on a merged /usr).
constexpr const char* kPackageUnitFolders[] = {"/usr/lib/systemd/system/", "/lib/systemd/system/"};
constexpr const char* kSysusers = "/bin/systemd-sysusers";

bool Fail(std::uint32_t error) {
  SetLastServiceError(error);
  return false;
}

// Reads the whole file; nullopt when it cannot be opened or a read fails, and an empty file gives
// an empty text.
std::optional<std::string> ReadText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Replaces `path` whole with `text` (mode 0644): written beside it, then
// renamed over it, so that systemd never reads half a unit.
bool WriteText(const std::string& path, const std::string& text) {
  // The temporary name sits in the same folder, so rename replaces path in one step on one file
  // system.
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Fail(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                                    : ERROR_GEN_FAILURE);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // fchmod sets 0644 regardless of the umask that open's mode is subject to; fsync puts the data
  // on disk before the rename makes it visible.
  const bool written = done == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close runs first in every case so the descriptor never leaks; any failure removes the
  // temporary and leaves path as it was.
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Fail(ERROR_GEN_FAILURE);
  }
  return true;
}

// Removes `path` when the installer wrote it; leaves anybody else's file.
void RemoveIfOurs(const std::string& path) {
  const std::optional<std::string> text = ReadText(path);
  // A file that cannot be read stays, as does one for which WrittenByInstaller is false.
  if (text && WrittenByInstaller(*text)) ::unlink(path.c_str());
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Same device and inode means the two paths name one file, even through symlinks or hard links;
  // a path that cannot be stat'ed never matches.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Runs systemd-sysusers on the given configuration lines (it creates what
// is missing and leaves what exists). True when it exited 0.
bool CreateSystemUsers(const std::string& sysusers) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits on LF; blank lines, lines of only spaces or tabs, and lines whose first non-blank is #
  // are dropped, so "u svc -\n# c\n" keeps one line.
  while (pos < sysusers.size()) {
    std::size_t end = sysusers.find('\n', pos);
    if (end == std::string::npos) end = sysusers.size();
    const std::string line = sysusers.substr(pos, end - pos);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') lines.push_back(line);
    pos = end + 1;
  }
  // With no line left there is nothing to create: systemd-sysusers is not run and the result is
  // true.
  if (lines.empty()) return true;
  // argv points into lines, which must outlive the spawn; the const_casts only satisfy
  // posix_spawn's char* array.
  std::vector<char*> argv{const_cast<char*>(kSysusers), const_cast<char*>("--inline")};
  for (std::string& line : lines) argv.push_back(line.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kSysusers, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // Waits for this child only, retrying after signals; a child killed by a signal or exiting
  // nonzero counts as failure.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string DropInFolder(const std::string& unit) { return kEtcUnits + unit + ".d"; }
std::string DropInPath(const std::string& unit) { return DropInFolder(unit) + "/description.conf"; }

bool IsStopped(const std::string& activeState) {
  return activeState == "inactive" || activeState == "failed";
}

// Every file and folder Install wrote, removed again (also after a failed
// install).
void RemoveInstalledFiles(const std::string& unit) {
  // Each file goes only if WrittenByInstaller accepts it, so a package or administrator unit under
  // the same name survives.
  RemoveIfOurs(kEtcUnits + unit);
  RemoveIfOurs(DropInPath(unit));
  ::rmdir(DropInFolder(unit).c_str());  // only when empty: others' drop-ins stay
}

}  // namespace

std::shared_ptr<SystemdServices> SystemdServices::Connect(std::string lockFile) {
  std::unique_ptr<SystemdBus> bus = SystemdBus::Connect();
  if (!bus) return nullptr;
  return std::make_shared<SystemdServices>(std::move(bus), std::move(lockFile));
}

std::string SystemdServices::UnitName(std::string_view serviceName) {
  // Lower-cased so names differing only in ASCII case map to one unit: "MySvc" becomes
  // "mysvc.service".
  return AsciiLowerCase(std::string(serviceName)) + ".service";
}

bool SystemdServices::IsInstalled(std::string_view name) {
  if (!IsValidServiceName(name)) return Fail(ERROR_INVALID_NAME);
  const std::optional<std::string> state = bus_->UnitFileState(UnitName(name));
  // A failed query already set its error; an empty state (no unit file) or any state but "enabled"
  // counts as not installed.
  if (!state) return false;
  return *state == "enabled" || Fail(ERROR_SERVICE_DOES_NOT_EXIST);
}

bool SystemdServices::Install(const ServiceConfig& config, std::string& unitFile) {
  if (!IsValidServiceName(config.name)) return Fail(ERROR_INVALID_NAME);
  if (::geteuid() != 0) return Fail(ERROR_ACCESS_DENIED);
  const std::string unit = UnitName(config.name);
  const std::optional<std::string> state = bus_->UnitFileState(unit);
  if (!state) return false;
  // Only an enabled unit counts as existing; a disabled or static one is installed over.
  if (*state == "enabled") return Fail(ERROR_SERVICE_EXISTS);

  const std::string etcUnit = kEtcUnits + unit;
  const std::optional<std::string> etcText = ReadText(etcUnit);
  std::optional<std::string> packageUnit;
  // The first package folder whose unit's ExecStartProgram names the same file as
  // config.binaryPath is used; a package unit for another binary is ignored.
  for (const char* folder : kPackageUnitFolders) {
    const std::string path = folder + unit;
    const std::optional<std::string> text = ReadText(path);
    const std::optional<std::string> program = text ? ExecStartProgram(*text) : std::nullopt;
    if (program && SameFile(*program, config.binaryPath)) {
      packageUnit = path;
      break;
    }
  }
  // Three cases in order: an unmarked unit in /etc is used as is, else a matching package unit,
  // else a unit written from the template with the installer marker prepended.
  if (etcText && !WrittenByInstaller(*etcText)) {
    unitFile = etcUnit;  // the administrator's own unit wins, as in systemd
  } else if (packageUnit) {
    RemoveIfOurs(etcUnit);  // a unit of an earlier install would hide it
    unitFile = *packageUnit;
  } else {
    const std::optional<std::string> text =
        RewriteExecStart(config.unitTemplate, config.binaryPath);
    if (!text) return Fail(ERROR_INVALID_PARAMETER);
    if (!WriteText(etcUnit, std::string(kInstallerMarker) + "\n" + *text)) return false;
    unitFile = etcUnit;
  }

  // From here each step runs only if all earlier ones succeeded; a failing step that sets no error
  // of its own gets ERROR_GEN_FAILURE.
  bool done = CreateSystemUsers(config.sysusers) || Fail(ERROR_GEN_FAILURE);
  if (done && ::mkdir(DropInFolder(unit).c_str(), 0755) != 0 && errno != EEXIST)
    done = Fail(ERROR_GEN_FAILURE);
  done = done &&
         WriteText(DropInPath(unit), DescriptionDropIn(config.displayName, config.description));
  // Enabling works on the files; the reload then loads the unit as written.
  done = done && bus_->EnableUnitFiles({unit}) && bus_->Reload();
  if (done) {
    // Read again after the reload, so the check sees the state systemd now holds.
    const std::optional<std::string> now = bus_->UnitFileState(unit);
    // A unit without an [Install] section is never enabled.
    done = now && (*now == "enabled" || Fail(ERROR_INVALID_PARAMETER));
  }
  if (!done) {
    // Saved first because the undo calls below may overwrite the thread's service error.
    const std::uint32_t error = LastServiceError();
    // Undo ignores its own failures: disable, remove only the files WrittenByInstaller accepts,
    // reload, then report the saved error.
    bus_->DisableUnitFiles({unit});
    RemoveInstalledFiles(unit);
    bus_->Reload();
    return Fail(error);
  }
  return true;
}

std::optional<ServiceConfig> SystemdServices::QueryConfig(std::string_view name) {
  // IsInstalled also validates the name and sets the error when the service is missing.
  if (!IsInstalled(name)) return std::nullopt;
  const std::string unit = UnitName(name);
  const std::optional<UnitRuntime> runtime = bus_->Runtime(unit);
  if (!runtime) return std::nullopt;
  ServiceConfig config;
  config.name = std::string(name);
  config.description = runtime->description;
  const std::optional<std::string> dropIn = ReadText(DropInPath(unit));
  // The display name comes from the drop-in; with no drop-in, or an empty name in it, it falls
  // back to the unit's Description.
  config.displayName = dropIn ? DropInDisplayName(*dropIn) : std::string();
  if (config.displayName.empty()) config.displayName = runtime->description;
  // Set unconditionally: IsInstalled passed only for an enabled unit.
  config.startType = SERVICE_AUTO_START;
  // The program is read from the unit file systemd actually loaded, which may be an
  // administrator's or package unit; empty when it cannot be read.
  const std::optional<std::string> unitText = ReadText(runtime->fragmentPath);
  const std::optional<std::string> program = unitText ? ExecStartProgram(*unitText) : std::nullopt;
  config.binaryPath = program.value_or(std::string());
  return config;
}

bool SystemdServices::SetDescription(std::string_view name, std::string_view description) {
  // Root is checked before the name, so a non-root caller gets ERROR_ACCESS_DENIED even for an
  // invalid name.
  if (::geteuid() != 0) return Fail(ERROR_ACCESS_DENIED);
  if (!IsInstalled(name)) return false;
  const std::string unit = UnitName(name);
  const std::optional<std::string> old = ReadText(DropInPath(unit));
  // A missing drop-in is written fresh; only an existing one without the marker refuses.
  if (old && !WrittenByInstaller(*old)) return Fail(ERROR_ACCESS_DENIED);  // not ours to change
  std::string displayName = old ? DropInDisplayName(*old) : std::string();
  if (displayName.empty()) displayName = std::string(name);
  if (::mkdir(DropInFolder(unit).c_str(), 0755) != 0 && errno != EEXIST)
    return Fail(ERROR_GEN_FAILURE);
  return WriteText(DropInPath(unit), DescriptionDropIn(displayName, description)) && bus_->Reload();
}

bool SystemdServices::Uninstall(std::string_view name) {
  if (!IsInstalled(name)) return false;
  if (::geteuid() != 0) return Fail(ERROR_ACCESS_DENIED);
  const std::string unit = UnitName(name);
  std::optional<UnitRuntime> runtime = bus_->Runtime(unit);
  if (!runtime) return false;
  if (!IsStopped(runtime->activeState)) {
    if (!bus_->StopUnit(unit)) return false;
    // The stop job runs on; wait for it a little beyond the unit's own stop
    // timeout, after which systemd has killed the process.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(runtime->timeoutStopUsec) +
                       std::chrono::seconds(5);
    // A failed Runtime read ends the wait, and the uninstall goes on regardless.
    while (runtime && !IsStopped(runtime->activeState) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      runtime = bus_->Runtime(unit);
    }
  }
  if (!bus_->DisableUnitFiles({unit})) return false;
  RemoveInstalledFiles(unit);
  bus_->ResetFailedUnit(unit);
  return bus_->Reload();
}

std::optional<ServiceStatus> SystemdServices::QueryStatus(std::string_view name,
                                                          std::uint32_t& checkPoint) {
  if (!IsInstalled(name)) return std::nullopt;
  const std::optional<UnitRuntime> runtime = bus_->Runtime(UnitName(name));
  if (!runtime) return std::nullopt;
  ServiceStatus status;
  status.currentState =
      ServiceStateOfUnit(runtime->activeState, runtime->subState, runtime->jobType);
  status.processId = runtime->mainPid;
  // Pending states count checkPoint up on every query so a polling caller sees progress, and any
  // other state resets it to 0; three queries during a start report 1, 2, 3.
  if (status.currentState == SERVICE_START_PENDING || status.currentState == SERVICE_STOP_PENDING) {
    status.checkPoint = ++checkPoint;
    status.waitHint = kSystemdPendingWaitHintMs;
  } else {
    checkPoint = 0;
  }
  // A failed unit reports its main process's exit status, or 1 when that was 0, so a failure never
  // reads as exit code 0.
  if (runtime->activeState == "failed") {
    status.exitCode =
        runtime->execMainStatus != 0 ? static_cast<std::uint32_t>(runtime->execMainStatus) : 1;
  }
  return status;
}

bool SystemdServices::Start(std::string_view name, std::uint32_t& checkPoint) {
  // QueryStatus also validates the name and confirms the service is installed before the state
  // check.
  const std::optional<ServiceStatus> current = QueryStatus(name, checkPoint);
  if (!current) return false;
  if (current->currentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  checkPoint = 0;
  return bus_->StartUnit(UnitName(name));
}

bool SystemdServices::Stop(std::string_view name, ServiceStatus& status,
                           std::uint32_t& checkPoint) {
  const std::optional<ServiceStatus> current = QueryStatus(name, checkPoint);
  if (!current) return false;
  status = *current;
  // status is copied out before the check, so a refused stop still reports the current state.
  if (!TakesStopControl(current->currentState)) return false;
  return bus_->StopUnit(UnitName(name));
}

std::string SystemdServices::LockPath() const { return lockFile_; }

bool SystemdServices::OpenService(std::string_view name, std::uint32_t access,
                                  std::string& storedName) {
  if (!IsInstalled(name)) return false;
  // Files under /etc and enablement are root's to change.
  if ((access & (SERVICE_CHANGE_CONFIG | DELETE | GENERIC_WRITE | GENERIC_ALL)) != 0 &&
      ::geteuid() != 0) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  storedName = std::string(name);
  return true;
}

bool SystemdServices::CreateService(const ServiceConfig& config, std::string& unitFile) {
  return Install(config, unitFile);
}

bool SystemdServices::Delete(std::string_view name) { return Uninstall(name); }

std::string SystemdServices::InstalledMessage(std::string_view name,
                                              const std::string& unitFile) const {
  std::string unit = UnitName(name);
  // Strips ".service" again, so "mysvc.service" gives "mysvc" for the systemctl hint.
  unit.resize(unit.size() - std::string_view(".service").size());
  return "Service \"" + std::string(name) + "\" installed and enabled: unit file " + unitFile +
         ". \"systemctl start " + unit + "\" starts it now.";
}

}  // namespace gravix
