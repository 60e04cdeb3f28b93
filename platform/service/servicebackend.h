// What a service manager backend does for ServiceManager and ServiceHandle
// (platform/service/servicemanager.h): the folder database
// (platform/service/folderbackend.h) and systemd
// (platform/service/systemdservice.h) implement it. The manager and the
// handle check the caller's rights and the name first; a backend does the
// rest. Every failing call returns false or nullopt and sets the calling
// thread's service error (SetLastServiceError), with the values that
// servicemanager.h and servicecontrol.h name for the matching public call.
// Threading: one backend object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service/servicemanager.h"

namespace gravix {

class ServiceBackend {
 public:
  ServiceBackend() = default;
  virtual ~ServiceBackend() = default;
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;

  // The file whose flock(2) is the database lock.
  virtual std::string LockPath() const = 0;

  // Whether the installed service `name` may be opened with `access`.
  // On success `storedName` is its name as registered (letter case kept).
  // ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED.
  virtual bool OpenService(std::string_view name, std::uint32_t access,
                           std::string& storedName) = 0;

  // Registers `config` (name valid, binary path absolute). On success
  // `unitFile` names what a service manager of the machine enabled, or is
  // empty. ERROR_SERVICE_EXISTS, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE.
  virtual bool CreateService(const ServiceConfig& config, std::string& unitFile) = 0;

  // As ServiceHandle::QueryConfig, SetDescription, Delete and QueryStatus.
  // `checkPoint` is the handle's counter of pending states, for backends
  // that count them per handle.
  virtual std::optional<ServiceConfig> QueryConfig(std::string_view name) = 0;
  virtual bool SetDescription(std::string_view name, std::string_view description) = 0;
  virtual bool Delete(std::string_view name) = 0;
  virtual std::optional<ServiceStatus> QueryStatus(std::string_view name,
                                                   std::uint32_t& checkPoint) = 0;

  // As StartService and ControlService(SERVICE_CONTROL_STOP)
  // (platform/service/servicecontrol.h); `status` receives the status when
  // the stop was sent.
  virtual bool Start(std::string_view name, std::uint32_t& checkPoint) = 0;
  virtual bool Stop(std::string_view name, ServiceStatus& status, std::uint32_t& checkPoint) = 0;

  // The administrator's line after CreateService returned `unitFile`.
  virtual std::string InstalledMessage(std::string_view name,
                                       const std::string& unitFile) const = 0;
};

}  // namespace gravix
