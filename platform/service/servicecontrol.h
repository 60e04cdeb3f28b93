// The run-time side of the service manager: starting an installed service
// and sending it the stop control. Together with ServiceHandle::QueryStatus
// this is what a controller (the configuration tool's Server page) needs.
//
// Start spawns the registered binary as a detached process: its own session,
// standard streams on /dev/null, working folder "/", the caller's
// environment, no arguments. The running service reports its own states to
// the status record (see platform/service/serviceapp.h); the manager writes only the
// first "start pending" record, before the service can write anything, and
// the "stopped" record of a start that failed to run the binary.
//
// Under systemd (platform/service/servicemanager.h) start is StartUnit(unit,
// "replace") and the stop control StopUnit(unit, "replace"); both return once
// systemd has queued the job, and QueryStatus follows it.
//
// Like the rest of the layer, failing calls return false and set the calling
// thread's last error (LastServiceError()). Threading: as for ServiceHandle.
#pragma once

#include <cstdint>

#include "platform/service/servicemanager.h"

namespace gravix {

inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr std::uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr std::uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;

// The wait hint of the first "start pending" record, in milliseconds: how
// long a controller may wait before the started program has reported its
// own progress.
inline constexpr std::uint32_t kSpawnWaitHintMs = 1000;

// Starts the service with no arguments. Needs SERVICE_START (or
// GENERIC_EXECUTE) among the handle's rights. On success the status record reads
// start pending, check point 0, kSpawnWaitHintMs and the new process's id,
// and the binary has been executed. Holds the database lock while it checks
// and spawns, so two starts cannot both succeed.
// Fails with: ERROR_ACCESS_DENIED (no right, or the records cannot be
// written), ERROR_SERVICE_DATABASE_LOCKED (the lock is held elsewhere),
// ERROR_SERVICE_ALREADY_RUNNING (the service is not stopped),
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_FILE_NOT_FOUND / ERROR_BAD_EXE_FORMAT
// (the binary cannot be run; the status record then reads stopped),
// ERROR_GEN_FAILURE.
bool StartService(ServiceHandle& service);

// Sends `control` to the running service and returns at once, with the
// status as it was when the control was sent in `status`. Only
// SERVICE_CONTROL_STOP is accepted; it is SIGTERM to the recorded process,
// sent only when that process is still the one that wrote the record
// (ServiceHandle::QueryStatus); another process is never signalled.
// Needs SERVICE_STOP (or GENERIC_EXECUTE) among the handle's rights.
// Fails with: ERROR_ACCESS_DENIED (no right, or the process may not be
// signalled), ERROR_INVALID_SERVICE_CONTROL, ERROR_SERVICE_NOT_ACTIVE (the
// service is stopped), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (it is starting or
// already stopping), ERROR_SERVICE_DOES_NOT_EXIST.
bool ControlService(ServiceHandle& service, std::uint32_t control, ServiceStatus& status);

// Whether a service in `state` takes the stop control now: true when it runs;
// otherwise false with ERROR_SERVICE_NOT_ACTIVE (stopped) or
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (starting or stopping) as the last error.
// Every backend applies this one rule.
bool TakesStopControl(std::uint32_t state);

}  // namespace gravix
