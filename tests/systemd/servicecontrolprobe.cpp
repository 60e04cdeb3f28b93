// gravix-servicecontrol-probe: makes the configuration tool's Server page
// calls (config/serverpage.cpp) through the service manager layer, in the
// same order and with the same rights, and prints what each call saw, so a
// test can drive the machine's real service manager from inside it.
//
//   state NAME   open the manager (GENERIC_READ), the service
//                (SERVICE_QUERY_STATUS) and query it once
//   start NAME   open the service (SERVICE_START | SERVICE_QUERY_STATUS),
//                start it, then query and sleep one wait hint at a time while
//                the check point grows and the service is not running
//   stop NAME    open the service (GENERIC_EXECUTE) and send the stop control
//
// Output, one line each: "status state=S checkpoint=C waithint=W pid=P" for
// every status seen, then "ok", or "failed error=E" (the layer's last
// error; 1053 when the start's check point stopped growing). Exit status 0
// for ok, 1 for failed, 2 for a malformed command line.
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "admin/servicesite.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"

namespace {

void Print(const gravix::ServiceStatus& status) {
  std::cout << "status state=" << status.currentState << " checkpoint=" << status.checkPoint
            << " waithint=" << status.waitHint << " pid=" << status.processId << "\n";
}

int Failed() {
  std::cout << "failed error=" << gravix::LastServiceError() << "\n";
  return 1;
}

int State(const std::string& name) {
  const auto manager =
      gravix::ServiceManager::Open(gravix::GravixServiceSite(), gravix::GENERIC_READ);
  if (!manager) return Failed();
  const auto service = manager->OpenService(name, gravix::SERVICE_QUERY_STATUS);
  if (!service) return Failed();
  const std::optional<gravix::ServiceStatus> status = service->QueryStatus();
  if (!status) return Failed();
  Print(*status);
  std::cout << "ok\n";
  return 0;
}

int Start(const std::string& name) {
  const auto manager =
      gravix::ServiceManager::Open(gravix::GravixServiceSite(), gravix::GENERIC_READ);
  if (!manager) return Failed();
  const auto service =
      manager->OpenService(name, gravix::SERVICE_START | gravix::SERVICE_QUERY_STATUS);
  if (!service) return Failed();
  if (!gravix::StartService(*service)) return Failed();
  std::optional<gravix::ServiceStatus> status = service->QueryStatus();
  if (!status) return Failed();
  Print(*status);
  while (status->currentState != gravix::SERVICE_RUNNING) {
    const std::uint32_t checkPoint = status->checkPoint;
    std::this_thread::sleep_for(std::chrono::milliseconds(status->waitHint));
    status = service->QueryStatus();
    if (!status) return Failed();
    Print(*status);
    if (status->checkPoint <= checkPoint) break;
  }
  if (status->currentState == gravix::SERVICE_RUNNING) {
    std::cout << "ok\n";
    return 0;
  }
  gravix::SetLastServiceError(gravix::ERROR_SERVICE_REQUEST_TIMEOUT);
  return Failed();
}

int Stop(const std::string& name) {
  const auto manager =
      gravix::ServiceManager::Open(gravix::GravixServiceSite(), gravix::GENERIC_READ);
  if (!manager) return Failed();
  const auto service = manager->OpenService(name, gravix::GENERIC_EXECUTE);
  if (!service) return Failed();
  gravix::ServiceStatus status;
  if (!gravix::ControlService(*service, gravix::SERVICE_CONTROL_STOP, status)) return Failed();
  Print(status);
  std::cout << "ok\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gravix-servicecontrol-probe state|start|stop NAME\n";
    return 2;
  }
  const std::string command = argv[1];
  if (command == "state") return State(argv[2]);
  if (command == "start") return Start(argv[2]);
  if (command == "stop") return Stop(argv[2]);
  std::cerr << "gravix-servicecontrol-probe: unknown command " << command << "\n";
  return 2;
}
