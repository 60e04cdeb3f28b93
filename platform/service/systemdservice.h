// The service manager's systemd backend (a ServiceBackend): what ServiceManager and
// ServiceHandle do when systemd manages the services (see
// platform/service/servicemanager.h for the selection). A service "Name" is the unit
// "name.service" (lower case); it is installed when that unit is enabled. A
// unit that exists but is not enabled is not installed.
//
// Install writes, under /etc/systemd/system, only files that start with
// kInstallerMarker (platform/service/systemdunit.h), and uninstall removes only
// those. Calls that change files or unit enablement need root; the others go
// to systemd, which decides (polkit) for a caller who is not root.
//
// Every failing call returns false or nullopt and sets the calling thread's
// service error, with the numbers of platform/service/servicemanager.h and
// platform/service/servicecontrol.h. Threading: one object is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service/servicebackend.h"
#include "platform/service/servicemanager.h"
#include "platform/service/systemdbus.h"

namespace gravix {

class SystemdServices : public ServiceBackend {
 public:
  // Connects to systemd; LockPath() is `lockFile`. nullptr (last error set)
  // when it cannot.
  static std::shared_ptr<SystemdServices> Connect(std::string lockFile);

  SystemdServices(std::unique_ptr<SystemdBus> bus, std::string lockFile)
      : bus_(std::move(bus)), lockFile_(std::move(lockFile)) {}

  // "name.service", in lower case.
  static std::string UnitName(std::string_view serviceName);

  // True when the service's unit is enabled; else ERROR_SERVICE_DOES_NOT_EXIST
  // (or the bus's error).
  bool IsInstalled(std::string_view name);

  // Installs `config`: enables the packaged unit when its ExecStart= is
  // config.binaryPath; otherwise writes /etc/systemd/system/<unit> from
  // config.unitTemplate with only ExecStart= changed (plus what the
  // program's folder needs, UnitRelaxationFor), creates the service's user
  // from config.sysusers, writes the description drop-in and enables the
  // unit. A unit file of the administrator's own in /etc is enabled as it
  // stands. On success `unitFile` names the unit file that was enabled.
  // Fails with ERROR_ACCESS_DENIED (not root, or systemd refuses),
  // ERROR_SERVICE_EXISTS (enabled already), ERROR_INVALID_NAME,
  // ERROR_INVALID_PARAMETER (a binary path or template that cannot make a
  // unit), ERROR_GEN_FAILURE; a failed install leaves nothing behind.
  bool Install(const ServiceConfig& config, std::string& unitFile);

  // The unit's configuration as systemd has it: display name and
  // description from the description drop-in (else Description=), the
  // program of its unit file's ExecStart=, automatic start.
  std::optional<ServiceConfig> QueryConfig(std::string_view name) override;

  // Rewrites the description drop-in and reloads systemd. Needs root.
  bool SetDescription(std::string_view name, std::string_view description) override;

  // Stops the unit if it runs (waiting for the stop, bounded by the unit's
  // stop timeout), disables it, removes the files that Install wrote and
  // reloads systemd. Fails with ERROR_SERVICE_DOES_NOT_EXIST when it is not
  // installed, ERROR_ACCESS_DENIED when not root.
  bool Uninstall(std::string_view name);

  // The unit's state as a service status (ServiceStateOfUnit), process id
  // MainPID. While the unit is starting or stopping, each call raises
  // `checkPoint` by one and reports it with a wait hint of 1000 ms, so that a
  // controller following check points keeps waiting; systemd's own timeouts
  // bound the wait. Fails with ERROR_SERVICE_DOES_NOT_EXIST when the service
  // is not installed.
  std::optional<ServiceStatus> QueryStatus(std::string_view name,
                                           std::uint32_t& checkPoint) override;

  // StartUnit(..., "replace"). ERROR_SERVICE_ALREADY_RUNNING unless stopped.
  bool Start(std::string_view name, std::uint32_t& checkPoint) override;
  // StopUnit(..., "replace") of a running service; `status` is the status
  // when the stop was sent. ERROR_SERVICE_NOT_ACTIVE when stopped,
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL while starting or stopping.
  bool Stop(std::string_view name, ServiceStatus& status, std::uint32_t& checkPoint) override;

  // The backend's side of the manager: flock(2) on
  // /run/lock/gravix-service-manager.lock serialises our own installers
  // (systemd serialises its jobs itself); a service opens when its unit is
  // enabled, and rights that change files under /etc need root; create is
  // Install, delete is Uninstall.
  std::string LockPath() const override;
  bool OpenService(std::string_view name, std::uint32_t access, std::string& storedName) override;
  bool CreateService(const ServiceConfig& config, std::string& unitFile) override;
  bool Delete(std::string_view name) override;
  std::string InstalledMessage(std::string_view name, const std::string& unitFile) const override;

 private:
  const std::unique_ptr<SystemdBus> bus_;
  const std::string lockFile_;
};

// The wait hint reported while a unit starts or stops, in milliseconds.
inline constexpr std::uint32_t kSystemdPendingWaitHintMs = 1000;

}  // namespace gravix
