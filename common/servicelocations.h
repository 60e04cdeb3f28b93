// Where this service's records are on the machine, and the environment
// variables that move them. The platform layers know no service: the
// programs pass these names in (to ServiceDatabaseSite, RegistryFilePath,
// EventLog::FromEnvironment).
#pragma once

#include <string>

#include "platform/host/eventlog.h"
#include "platform/host/registry.h"

namespace gravix {

// The service manager's folder database: the variable that names its folder,
// the folder when that is unset or empty, and the lock installers share
// under systemd.
inline constexpr const char* kServiceFolderVariable = "GRAVIX_SCM_ROOT";
inline constexpr const char* kDefaultServiceFolder = "/var/lib/gravix/scm";
inline constexpr const char* kServiceManagerLockFile = "/run/lock/gravix-service-manager.lock";

// The registry file: the variable that names it, and the file when it is unset.
inline constexpr const char* kRegistryFileVariable = "GRAVIX_REGISTRY";
inline constexpr const char* kDefaultRegistryFile = "/etc/gravix/registry.reg";

// The variable that names the event log file (without it: the journal or syslog).
inline constexpr const char* kEventLogFileVariable = "GRAVIX_EVENT_LOG";

// This service's registry file: $GRAVIX_REGISTRY or /etc/gravix/registry.reg.
inline std::string ServiceRegistryFile() {
  return RegistryFilePath(kRegistryFileVariable, kDefaultRegistryFile);
}

// An event source of this service, writing where $GRAVIX_EVENT_LOG says.
inline EventLog ServiceEventLog(std::string source) {
  return EventLog::FromEnvironment(std::move(source), kEventLogFileVariable);
}

}  // namespace gravix
