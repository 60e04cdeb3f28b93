// Control of an installed service by name through the service manager of
// this computer, as the main window's Server page uses it: its state, a
// start that waits until the service runs, and the stop control. Plain
// functions so that they can be called without a window. Each opens the
// manager and the service with its own handles and closes them on every
// path. Failing calls leave the reason in the service manager's last error
// (gravix::LastServiceError()) of the calling thread. Any thread; nothing is
// shared between calls.
#pragma once

#include <string>

namespace gravix {

// The service's current state number (SERVICE_STOPPED, SERVICE_RUNNING, ...),
// or -1 when the manager or the service cannot be opened or the status
// query fails.
int GetServiceState(const std::string& name);

// Starts the service and waits, one reported wait hint at a time, while it
// reports growing check points. True when it reports running. False when a
// step fails (the last error tells why) and also when the check point stops
// growing before the service runs; the last error is then
// ERROR_SERVICE_REQUEST_TIMEOUT. Blocks the calling thread for the waits.
bool StartNetService(const std::string& name);

// Sends the stop control and returns whether it was accepted; does not wait
// for the service to stop.
bool StopNetService(const std::string& name);

// Polls the service's state every 100 ms until it reads SERVICE_STOPPED or
// `limitMs` has passed; true when it stopped. Blocks the calling thread.
bool WaitForServiceStopped(const std::string& name, int limitMs);

// A word for a state number as the Server page shows it: "running",
// "stopped", "unknown" for anything else (a pending state, -1).
std::string ServiceStateWord(int state);

// What a user needs on this system to start or stop the service, for a
// failure with ERROR_ACCESS_DENIED: root, or the right to manage the unit.
std::string AccessDeniedHint();

}  // namespace gravix
