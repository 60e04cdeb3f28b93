#include "admin/netservice.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "admin/servicesite.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"

namespace gravix {

int GetServiceState(const std::string& name) {
  const auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
  if (!manager) return -1;
  const auto service = manager->OpenService(name, SERVICE_QUERY_STATUS);
  if (!service) return -1;
  const std::optional<ServiceStatus> status = service->QueryStatus();
  if (!status) return -1;
  return static_cast<int>(status->currentState);
}

bool StartNetService(const std::string& name) {
  const auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
  if (!manager) return false;
  const auto service = manager->OpenService(name, SERVICE_START | SERVICE_QUERY_STATUS);
  if (!service) return false;
  if (!StartService(*service)) return false;
  std::optional<ServiceStatus> status = service->QueryStatus();
  if (!status) return false;
  while (status->currentState != SERVICE_RUNNING) {
    const std::uint32_t checkPoint = status->checkPoint;
    std::this_thread::sleep_for(std::chrono::milliseconds(status->waitHint));
    status = service->QueryStatus();
    if (!status) return false;
    if (status->checkPoint <= checkPoint) break;
  }
  if (status->currentState == SERVICE_RUNNING) return true;
  // No error of the manager's made the wait end; without one set here a
  // stale error of an earlier call would decide the caller's message.
  SetLastServiceError(ERROR_SERVICE_REQUEST_TIMEOUT);
  return false;
}

bool StopNetService(const std::string& name) {
  const auto manager = ServiceManager::Open(GravixServiceSite(), GENERIC_READ);
  if (!manager) return false;
  const auto service = manager->OpenService(name, GENERIC_EXECUTE);
  if (!service) return false;
  ServiceStatus status;
  return ControlService(*service, SERVICE_CONTROL_STOP, status);
}

bool WaitForServiceStopped(const std::string& name, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (GetServiceState(name) == static_cast<int>(SERVICE_STOPPED)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string ServiceStateWord(int state) {
  if (state == static_cast<int>(SERVICE_RUNNING)) return "running";
  if (state == static_cast<int>(SERVICE_STOPPED)) return "stopped";
  return "unknown";
}

std::string AccessDeniedHint() {
  if (ActiveServiceBackend(GravixServiceSite()) == ServiceBackendKind::kSystemd)
    return "starting and stopping gravix.service needs root, or the right to manage "
           "gravix.service (a polkit rule for systemd's manage-units action)";
  return "starting and stopping the service needs root, or write access to the service folder " +
         ServiceDatabaseFolder(GravixServiceSite());
}

}  // namespace gravix
