// The service application: what a service program does with its command line.
// Without a switch it runs its service module in the foreground until the
// stop control (SIGTERM or SIGINT) or the system shutdown (SIGPWR) arrives;
// INSTALL and UNINSTALL register it with the service manager or remove it.
// Started by systemd (NOTIFY_SOCKET set), it notifies systemd of its start,
// readiness, reloads and stop, and SIGHUP is the reload control. Otherwise it
// reports start pending, running, stop pending and stopped to the folder
// service manager's status record when the service is registered there with
// this very program as its binary (harmless otherwise), and SIGHUP (the
// terminal hung up) stops it as SIGTERM does. SIGHUP never kills it.
//
// Threading: Run() belongs to the main thread and must be called before the
// program starts any thread, because it blocks the stop signals for every
// thread the module creates later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/eventlog.h"
#include "platform/posix/programfolder.h"
#include "platform/service/servicemanager.h"

namespace gravix {

// The events of a service module, as the application drives them.
class ServiceModule {
 public:
  virtual ~ServiceModule() = default;
  // Starts the service; leaves `started` true (its value on entry) when it
  // runs. May throw: the application records the exception and ends.
  virtual void ServiceStart(bool& started) = 0;
  // The stop control. May throw when the stop cannot complete.
  virtual void ServiceStop(bool& stopped) = 0;
  // The system is shutting down. May throw like ServiceStop.
  virtual void ServiceShutdown() = 0;
  // Runs after the service has been registered by an INSTALL run.
  virtual void ServiceAfterInstall() = 0;
  // The reload control: reads again what the running service can take anew.
  // Returns one line saying what was reloaded or why it was not; empty when
  // nothing needs reloading. May throw: the application records the
  // exception and the service runs on.
  virtual std::string ServiceReload() { return {}; }
  // One line saying what the started service does ("listening on port
  // 51007, database /srv/lab/Vennor.sqb"), for the start message and the
  // service manager's status. Called only after a successful ServiceStart.
  virtual std::string StatusText() const { return {}; }
};

enum class ServiceCommand { kRun, kInstall, kUninstall, kHelp, kVersion };

struct ServiceArguments {
  ServiceCommand command = ServiceCommand::kRun;
  bool silent = false;
};

// Parses the arguments after the program name. Switches are INSTALL,
// UNINSTALL, SILENT, HELP (short form H) and VERSION (short form V), each
// after "/", "-" or "--", in any letter case; a switch may be repeated. Returns nullopt with
// `error` set for an unknown switch, an argument that is not a switch, or INSTALL together with
// UNINSTALL. HELP wins over VERSION, and both over the rest.
std::optional<ServiceArguments> ParseServiceArguments(const std::vector<std::string>& args,
                                                      std::string& error);

// Who the service is.
struct ServiceIdentity {
  std::string name;  // service name, also the module's event source
  std::string displayName;
  std::string description;  // shown by --help
  std::uint32_t startType = SERVICE_AUTO_START;
  std::string version;  // printed by --version
  // For a service manager that runs units (systemd): the unit file text
  // that --install installs (its ExecStart= becomes this program) and the
  // sysusers.d lines of the user the unit runs as.
  std::string unitTemplate;
  std::string sysusers;
  // The end of --help: where this service's manager, settings and logs are
  // found and the environment that moves them; one or more whole lines.
  std::string environmentHelp;
};

// Reports the running service's state to its status record. Enabled only when
// the service manager holds a registration of `name` whose binary is the
// running program; otherwise every call does nothing.
class ServiceStatusReporter {
 public:
  // Looks the registration up in the folder database `folder`.
  ServiceStatusReporter(const std::string& name, const std::string& folder);
  bool enabled() const { return enabled_; }

  void StartPending(std::uint32_t checkPoint, std::uint32_t waitHintMs);
  void Running();
  void StopPending(std::uint32_t checkPoint, std::uint32_t waitHintMs);
  void Stopped(std::uint32_t exitCode);

 private:
  void Report(std::uint32_t state, std::uint32_t checkPoint, std::uint32_t waitHintMs,
              std::uint32_t exitCode);
  std::string name_;
  std::string folder_;
  bool enabled_ = false;
};

// The file name of the running program (see ProgramPath in
// programfolder.h). Throws std::system_error when the kernel cannot tell.
std::string ProgramFileName();

class ServiceApplication {
 public:
  using ModuleFactory = std::function<std::unique_ptr<ServiceModule>()>;

  // `site` is where the program's service manager is; `eventLogVariable`
  // the environment variable that names the event log file for failures
  // (EventLog::FromEnvironment).
  ServiceApplication(ServiceIdentity identity, ServiceDatabaseSite site,
                     std::string eventLogVariable);

  // Runs the program and returns its exit status:
  // - usage errors: the usage on standard error, 2;
  // - HELP / VERSION: printed on standard output, 0;
  // - INSTALL / UNINSTALL: creates the module, then registers the service
  //   (automatic start, this program's full path) and calls
  //   ServiceAfterInstall, or removes the registration; a confirmation on
  //   standard output unless SILENT; 0, or 1 with the reason on standard
  //   error when the service manager refuses;
  // - no switch: creates the module and starts it; 1 when it does not start
  //   (an exception leaving ServiceStart is written to the event log as an
  //   error whose source is the program's file name); otherwise waits for
  //   SIGTERM/SIGINT (ServiceStop) or SIGPWR (ServiceShutdown) and returns 0.
  //   SIGHUP reloads under systemd (ServiceReload) and stops
  //   otherwise. One line on standard error when the service runs (its
  //   StatusText) and one when it has stopped.
  //   When the stop throws, the exception is written likewise and the process
  //   ends at once with status 1, without destroying the module, because its
  //   threads may still be running.
  int Run(const std::vector<std::string>& args, const ModuleFactory& createModule);

  // The --help text: the switches, the identity's description and, at its
  // end, the identity's environmentHelp. Names no service but the identity's.
  std::string Usage() const;

 private:
  int RunInForeground(const ModuleFactory& createModule);
  int Install(const ModuleFactory& createModule, bool silent);
  int Uninstall(const ModuleFactory& createModule, bool silent);
  // Writes an exception that escaped the module to the program's event log.
  void RecordFailure(std::exception_ptr error);

  ServiceIdentity identity_;
  ServiceDatabaseSite site_;
  std::string eventLogVariable_;
  std::string programName_;
};

}  // namespace gravix
