// Starting and stopping installed services.
#include "platform/service/servicecontrol.h"

#include "platform/service/servicebackend.h"

namespace gravix {
namespace {

// Sets the calling thread's last service error and returns false, so a failing check can end in a
// single return statement.
bool Fail(std::uint32_t error) {
  SetLastServiceError(error);
  return false;
}

}  // namespace

bool StartService(ServiceHandle& service) {
  // Allowed has already set ERROR_ACCESS_DENIED when it refuses, so the failure passes straight
  // through.
  if (!service.Allowed(SERVICE_START)) return false;
  // The handle's own counter is passed by reference so that backends counting pending states per
  // handle can advance it.
  return service.backend_->Start(service.name_, service.pendingCheckPoint_);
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
  // The control is checked before the rights, so an unknown control fails with
  // ERROR_INVALID_SERVICE_CONTROL even on a handle without SERVICE_STOP.
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!service.Allowed(SERVICE_STOP)) return false;
  return service.backend_->Stop(service.name_, status, service.pendingCheckPoint_);
}

}  // namespace gravix
