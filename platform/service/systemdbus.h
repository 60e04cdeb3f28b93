// A connection to systemd's D-Bus API (org.freedesktop.systemd1) through
// sd-bus, with the few manager and unit calls that the service backend
// makes. Failing calls return false or nullopt and set the calling thread's
// service error (LastServiceError()):
//   ERROR_ACCESS_DENIED           the caller may not do it: D-Bus AccessDenied,
//                                 InteractiveAuthorizationRequired, EACCES/EPERM
//   ERROR_SERVICE_DOES_NOT_EXIST  systemd knows no such unit (file)
//   ERROR_GEN_FAILURE             anything else (no bus, systemd failed the call)
// Threading: one connection is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace gravix {

// What the backend reads of a loaded unit.
struct UnitRuntime {
  std::string activeState;          // "active", "activating", ...
  std::string subState;             // "running", "auto-restart", ...
  std::string jobType;              // type of the job waiting for the unit, or empty
  pid_t mainPid = 0;                // MainPID; 0 when no process runs
  std::int32_t execMainStatus = 0;  // exit status of the last main process
  std::uint64_t timeoutStopUsec = 0;
  std::string description;   // Description=
  std::string fragmentPath;  // the unit file systemd loaded it from
};

class SystemdBus {
 public:
  // Connects to the system bus; a root caller falls back to systemd's
  // private socket when no bus daemon runs. nullptr on failure.
  static std::unique_ptr<SystemdBus> Connect();
  ~SystemdBus();
  SystemdBus(const SystemdBus&) = delete;
  SystemdBus& operator=(const SystemdBus&) = delete;

  // GetUnitFileState: "enabled", "disabled", "static", ...; an empty text
  // when no unit file of that name exists (not a failure).
  std::optional<std::string> UnitFileState(const std::string& unit);
  // LoadUnit plus its properties.
  std::optional<UnitRuntime> Runtime(const std::string& unit);
  // StartUnit / StopUnit with mode "replace"; return once the job is queued.
  bool StartUnit(const std::string& unit);
  bool StopUnit(const std::string& unit);
  // EnableUnitFiles / DisableUnitFiles of the unit files named, persistent
  // (not runtime), without force.
  bool EnableUnitFiles(const std::vector<std::string>& units);
  bool DisableUnitFiles(const std::vector<std::string>& units);
  // ResetFailedUnit; a unit that is not loaded is no failure.
  bool ResetFailedUnit(const std::string& unit);
  // Reload (daemon-reload); returns once systemd has reloaded.
  bool Reload();

 private:
  explicit SystemdBus(sd_bus* bus) : bus_(bus) {}
  sd_bus* const bus_;
};

}  // namespace gravix
