// gravixctl status|start|stop|restart: the Server page's buttons, through the
// same service manager layer (systemd or the service folder).
#include <cstdio>
#include <string>

#include "admin/netservice.h"
#include "common/servicename.h"
#include "platform/service/servicecontrol.h"
#include "platform/service/servicemanager.h"
#include "tools/ctl/ctlcommand.h"

namespace gravix::ctl {
namespace {

// How long stop and restart wait for the service to end.
constexpr int kStopWaitMs = 60'000;

// Reads LastServiceError at the moment it is called, so it must follow the failing call directly.
// Access denied gets exit 4 and a hint; any other error gets exit 1 and the error's text.
[[noreturn]] void FailService(const std::string& what) {
  const std::uint32_t error = LastServiceError();
  if (error == ERROR_ACCESS_DENIED)
    throw CommandFailed(what + std::string(kServiceName) + ": access denied: " + AccessDeniedHint(),
                        kExitAccessDenied);
  throw CommandFailed(what + std::string(kServiceName) + ": " + ServiceErrorText(error));
}

int CurrentState() {
  // Clears the error first, so a negative state is judged by this query's error and not by one
  // left over from earlier.
  SetLastServiceError(ERROR_SUCCESS);
  const int state = GetServiceState(kServiceName);
  if (state < 0) FailService("cannot query service: ");
  return state;
}

void Start() {
  // An already running service is reported and counts as success, so start can be repeated.
  if (CurrentState() == static_cast<int>(SERVICE_RUNNING)) {
    std::printf("%s is already running\n", kServiceName);
    return;
  }
  if (!StartNetService(kServiceName)) FailService("Error starting service: ");
  std::printf("%s started\n", kServiceName);
}

void Stop() {
  if (CurrentState() == static_cast<int>(SERVICE_STOPPED)) {
    std::printf("%s is not running\n", kServiceName);
    return;
  }
  if (!StopNetService(kServiceName)) FailService("Error stopping service: ");
  // The stop request returns before the service has ended. Waiting up to 60 s here means restart's
  // Start runs only after the old process is gone.
  if (!WaitForServiceStopped(kServiceName, kStopWaitMs))
    throw CommandFailed(std::string(kServiceName) + " did not stop within 60 s");
  std::printf("%s stopped\n", kServiceName);
}

}  // namespace

int RunServiceCommand(const std::string& command, const Arguments& args) {
  if (!args.empty()) throw UsageError(command + ": takes no arguments");
  if (command == "status") {
    SetLastServiceError(ERROR_SUCCESS);
    // The state query tells "not installed" apart by its error code, which exits 3. Any other
    // failed query falls through to CurrentState, which queries again and throws with the error's
    // text.
    if (GetServiceState(kServiceName) < 0 && LastServiceError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::printf("not installed\n");
      return kExitNo;
    }
    const int state = CurrentState();
    std::printf("%s\n", ServiceStateWord(state).c_str());
    // Only a running service exits 0; stopped or any other state exits 3.
    return state == static_cast<int>(SERVICE_RUNNING) ? kExitOk : kExitNo;
  }
  if (command == "start") {
    Start();
  } else if (command == "stop") {
    Stop();
  } else {
    // Restart is stop then start. A service that is already stopped is only reported as not
    // running and is then started.
    Stop();
    Start();
  }
  return kExitOk;
}

}  // namespace gravix::ctl
