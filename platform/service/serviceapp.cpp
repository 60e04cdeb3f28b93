// Command line, foreground run, installation and status reports of a service.
#include "platform/service/serviceapp.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/posix/asciicase.h"
#include "platform/service/servicenotify.h"

namespace gravix {

namespace {

// True only when both paths can be stat'ed and name the same device and inode, so a symlink or
// hard link to the running binary counts as a match; a path that cannot be stat'ed never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Turns a captured exception back into text by rethrowing it; anything not derived from
// std::exception gives the fixed message. It also accepts std::current_exception() taken inside a
// catch block, as the run loop uses it.
std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// Wait hints in milliseconds, sent with each start-pending and stop-pending report, both to the
// status record and to systemd.
constexpr std::uint32_t kStartWaitHintMs = 10000;
constexpr std::uint32_t kStopWaitHintMs = 10000;

// The run's progress, to systemd when it started the process, else to the
// folder service manager's status record (which does nothing unless this
// program is registered there).
class RunProgress {
 public:
  // The status record reporter is built only when the systemd notifier is not enabled, so under
  // systemd no folder record is written; the notifier_ calls below are made in either case.
  RunProgress(const std::string& serviceName, const ServiceDatabaseSite& site) {
    if (!notifier_.enabled()) folder_.emplace(serviceName, ServiceDatabaseFolder(site));
  }
  bool underSystemd() const { return notifier_.enabled(); }

  // The check point numbers the start steps: RunInForeground reports 1 before the module exists
  // and 2 just before ServiceStart.
  void StartPending(std::uint32_t checkPoint) {
    if (folder_) folder_->StartPending(checkPoint, kStartWaitHintMs);
    notifier_.StartPending(kStartWaitHintMs);
  }
  // Exit code 1 in the record marks the failed start.
  void StartFailed() {
    if (folder_) folder_->Stopped(1);
    notifier_.Status("start failed");
  }
  void Running(std::string_view status) {
    if (folder_) folder_->Running();
    notifier_.Ready(status);
  }
  // SIGHUP under systemd: the reload is announced before the module reloads
  // and acknowledged after, so that "systemctl reload" completes.
  void Reloading() { notifier_.Reloading(); }
  void Reloaded(std::string_view status) { notifier_.Ready(status); }
  // Check point 1 is the only step of the stop.
  void StopPending() {
    if (folder_) folder_->StopPending(1, kStopWaitHintMs);
    notifier_.Stopping("stopping");
  }
  // Only the folder record receives the final state and exit code; nothing is sent to systemd
  // here.
  void Stopped(std::uint32_t exitCode) {
    if (folder_) folder_->Stopped(exitCode);
  }

 private:
  ServiceNotifier notifier_;
  std::optional<ServiceStatusReporter> folder_;
};

// Writes one line to standard error in one write, so that lines of the
// service's threads (its debug trace) never split it.
void ErrorLine(const std::string& text) {
  // The whole line, newline included, is built first so that one write call carries it; the loop
  // repeats only when a signal interrupted the call.
  const std::string line = text + "\n";
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

// Names the four control signals for log lines; any other number prints as "signal N".
std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    case SIGPWR:
      return "SIGPWR";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

// Each argument must be a switch with a "--", "-" or "/" prefix, and the rest is compared
// upper-cased, so "/Install", "-install" and "--INSTALL" all select install. A bare "-" or "--"
// leaves an empty name and is an unknown switch.
std::optional<ServiceArguments> ParseServiceArguments(const std::vector<std::string>& args,
                                                      std::string& error) {
  bool install = false, uninstall = false, silent = false, help = false, version = false;
  for (const std::string& arg : args) {
    std::string name;
    // The "--" test must come first; otherwise "--help" would take the one-dash branch, leave
    // "-help" and be rejected.
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
    } else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      name = arg.substr(1);
    } else {
      error = "unexpected argument \"" + arg + "\"";
      return std::nullopt;
    }
    const std::string word = AsciiUpperCase(name);
    if (word == "INSTALL") {
      install = true;
    } else if (word == "UNINSTALL") {
      uninstall = true;
    } else if (word == "SILENT") {
      silent = true;
    } else if (word == "HELP" || word == "H") {
      help = true;
    } else if (word == "VERSION" || word == "V") {
      version = true;
    } else {
      error = "unknown switch \"" + arg + "\"";
      return std::nullopt;
    }
  }
  ServiceArguments parsed;
  parsed.silent = silent;
  // Help beats version, which beats install and uninstall, so "--install --uninstall --help"
  // prints help without the conflict error. With none of these switches, command keeps the value
  // ServiceArguments gives it.
  if (help) {
    parsed.command = ServiceCommand::kHelp;
  } else if (version) {
    parsed.command = ServiceCommand::kVersion;
  } else if (install && uninstall) {
    error = "INSTALL and UNINSTALL exclude each other";
    return std::nullopt;
  } else if (install) {
    parsed.command = ServiceCommand::kInstall;
  } else if (uninstall) {
    parsed.command = ServiceCommand::kUninstall;
  }
  return parsed;
}

// Text after the last '/' of ProgramPath(), or the whole path when it has none; a
// std::system_error from ProgramPath passes through to the caller.
std::string ProgramFileName() {
  std::string path = ProgramPath();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// enabled_ is set only when the folder database opens, registers `name`, and its configuration can
// be queried; it is then true just when the registered binary is this very program file.
ServiceStatusReporter::ServiceStatusReporter(const std::string& name, const std::string& folder)
    : name_(name), folder_(folder) {
  // Saved so that the lookups below, which may fail and set the last error, leave the caller's
  // value unchanged.
  std::uint32_t savedError = LastServiceError();
  if (auto manager = ServiceManager::Open(GENERIC_READ, folder_)) {
    if (auto service = manager->OpenService(name_, SERVICE_QUERY_CONFIG)) {
      std::optional<ServiceConfig> config = service->QueryConfig();
      try {
        // ProgramPath can throw std::system_error; that case turns reporting off instead of
        // leaving the constructor with an exception.
        enabled_ = config && SameFile(config->binaryPath, ProgramPath());
      } catch (const std::system_error&) {
        enabled_ = false;
      }
    }
  }
  SetLastServiceError(savedError);  // looking up is not a failure of the caller's
}

void ServiceStatusReporter::Report(std::uint32_t state, std::uint32_t checkPoint,
                                   std::uint32_t waitHintMs, std::uint32_t exitCode) {
  // Each report is a no-op for a program not registered in the folder database; otherwise it
  // stamps this process's id, so the record names the process that wrote it.
  if (!enabled_) return;
  ServiceStatus status;
  status.currentState = state;
  status.checkPoint = checkPoint;
  status.waitHint = waitHintMs;
  status.exitCode = exitCode;
  status.processId = ::getpid();
  WriteOwnServiceStatus(folder_, name_, status);
}

void ServiceStatusReporter::StartPending(std::uint32_t checkPoint, std::uint32_t waitHintMs) {
  Report(SERVICE_START_PENDING, checkPoint, waitHintMs, 0);
}
void ServiceStatusReporter::Running() { Report(SERVICE_RUNNING, 0, 0, 0); }
void ServiceStatusReporter::StopPending(std::uint32_t checkPoint, std::uint32_t waitHintMs) {
  Report(SERVICE_STOP_PENDING, checkPoint, waitHintMs, 0);
}
void ServiceStatusReporter::Stopped(std::uint32_t exitCode) {
  Report(SERVICE_STOPPED, 0, 0, exitCode);
}

// programName_ falls back to the service name when the program path cannot be read, so every
// message still has a prefix.
ServiceApplication::ServiceApplication(ServiceIdentity identity, ServiceDatabaseSite site,
                                       std::string eventLogVariable)
    : identity_(std::move(identity)),
      site_(std::move(site)),
      eventLogVariable_(std::move(eventLogVariable)) {
  try {
    programName_ = ProgramFileName();
  } catch (const std::system_error&) {
    programName_ = identity_.name;
  }
}

std::string ServiceApplication::Usage() const {
  const std::string& p = programName_;
  return "Usage: " + p + " [--install | --uninstall] [--silent]\n" + "       " + p +
         " -h | --help | -V | --version\n" + "\n" + identity_.description + "\n" +
         "Without a switch the service \"" + identity_.name +
         "\" runs in the foreground until SIGTERM or SIGINT; SIGHUP\n"
         "reloads when systemd started it (NOTIFY_SOCKET set) and stops it otherwise.\n"
         "\n"
         "  --install      register the service with the service manager (automatic start)\n"
         "  --uninstall    stop the service if it runs and remove the registration\n"
         "  --silent       print no confirmation after --install or --uninstall\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         "\n"
         "Switches may begin with \"/\", \"-\" or \"--\" and are not case-sensitive.\n"
         "\n" +
         identity_.environmentHelp;
}

// Bad arguments print the error and the usage to standard error and return 2; help and version
// print to standard output and return 0; install, uninstall and the foreground run return their
// own codes.
int ServiceApplication::Run(const std::vector<std::string>& args,
                            const ModuleFactory& createModule) {
  std::string error;
  std::optional<ServiceArguments> parsed = ParseServiceArguments(args, error);
  if (!parsed) {
    std::cerr << programName_ << ": " << error << "\n" << Usage();
    return 2;
  }
  switch (parsed->command) {
    case ServiceCommand::kHelp:
      std::cout << Usage();
      return 0;
    case ServiceCommand::kVersion:
      std::cout << programName_ << " " << identity_.version << "\n";
      return 0;
    case ServiceCommand::kInstall:
      return Install(createModule, parsed->silent);
    case ServiceCommand::kUninstall:
      return Uninstall(createModule, parsed->silent);
    case ServiceCommand::kRun:
      break;
  }
  return RunInForeground(createModule);
}

// Failures go to the event log that the environment variable eventLogVariable_ selects, under the
// program name.
void ServiceApplication::RecordFailure(std::exception_ptr error) {
  EventLog::FromEnvironment(programName_, eventLogVariable_)
      .Write(EventType::kError, ExceptionMessage(error));
}

// Starts the module, reports it running, waits for control signals, then stops it. Returns 1 when
// the start fails and 0 after a clean stop; a stop that throws ends the process with exit code 1.
int ServiceApplication::RunInForeground(const ModuleFactory& createModule) {
  // Blocked here, before any thread exists, so that every thread inherits
  // the mask and only sigwait below receives the controls.
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGPWR);
  sigaddset(&controls, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  // A peer that vanishes must fail a send, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  RunProgress progress(identity_.name, site_);
  progress.StartPending(1);

  std::unique_ptr<ServiceModule> module;
  // ServiceStart may clear `started` through its reference; an exception from the factory or from
  // ServiceStart also counts as a failed start, after being logged.
  bool started = true;
  try {
    module = createModule();
    progress.StartPending(2);
    module->ServiceStart(started);
  } catch (...) {
    RecordFailure(std::current_exception());
    started = false;
  }
  if (!started) {
    progress.StartFailed();
    ErrorLine(programName_ + ": service \"" + identity_.name + "\" did not start");
    return 1;
  }
  // An empty status text from the module shows as "running", both in the progress reports and on
  // standard error.
  std::string status = module->StatusText();
  if (status.empty()) status = "running";
  progress.Running(status);
  ErrorLine(programName_ + ": " + status);

  int signal = 0;
  for (;;) {
    // A failed sigwait is simply retried. SIGHUP reloads only under systemd; otherwise it ends the
    // loop like SIGTERM, SIGINT and SIGPWR, matching the usage text.
    if (sigwait(&controls, &signal) != 0) continue;
    if (signal != SIGHUP || !progress.underSystemd()) break;
    progress.Reloading();
    std::string outcome;
    // A reload that throws does not stop the service: the failure is logged, its message becomes
    // the outcome line, and the loop waits for the next signal.
    try {
      outcome = module->ServiceReload();
    } catch (...) {
      RecordFailure(std::current_exception());
      outcome = "the reload failed: " + ExceptionMessage(std::current_exception());
    }
    status = module->StatusText();
    if (status.empty()) status = "running";
    progress.Reloaded(status);
    ErrorLine(programName_ + ": reload requested (SIGHUP); " +
              (outcome.empty() ? std::string("nothing needs reloading") : outcome));
  }

  progress.StopPending();
  try {
    // SIGPWR takes the module's shutdown path; every other stopping signal calls ServiceStop, and
    // its `stopped` result is not examined.
    if (signal == SIGPWR) {
      module->ServiceShutdown();
    } else {
      bool stopped = true;
      module->ServiceStop(stopped);
    }
  } catch (...) {
    RecordFailure(std::current_exception());
    progress.Stopped(1);
    ErrorLine(programName_ + ": the stop on " + SignalName(signal) +
              " failed: " + ExceptionMessage(std::current_exception()));
    // Connection threads may still run and use the module: end the process
    // without destroying it.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // The module is destroyed before Stopped(0), so the record says stopped only after the module's
  // teardown has finished.
  module.reset();
  progress.Stopped(0);
  ErrorLine(programName_ + ": stopped on " + SignalName(signal));
  return 0;
}

// The module is created before registering so that ServiceAfterInstall can run once the
// registration exists. If ProgramPath fails, or the manager cannot be opened or the service
// created, an error is printed, 1 is returned and ServiceAfterInstall is not called.
int ServiceApplication::Install(const ModuleFactory& createModule, bool silent) {
  std::unique_ptr<ServiceModule> module = createModule();
  ServiceConfig config;
  config.name = identity_.name;
  config.displayName = identity_.displayName;
  config.startType = identity_.startType;
  config.unitTemplate = identity_.unitTemplate;
  config.sysusers = identity_.sysusers;
  try {
    config.binaryPath = ProgramPath();
  } catch (const std::system_error& e) {
    std::cerr << programName_ << ": cannot install service \"" << identity_.name
              << "\": " << e.what() << "\n";
    return 1;
  }
  auto manager = ServiceManager::Open(site_, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  std::unique_ptr<ServiceHandle> service;
  if (manager) service = manager->CreateService(config, SERVICE_QUERY_CONFIG);
  if (!service) {
    std::cerr << programName_ << ": cannot install service \"" << identity_.name
              << "\": " << ServiceErrorText(LastServiceError()) << "\n";
    return 1;
  }
  // The message is taken while the handle is still open, and both handles are released before
  // ServiceAfterInstall runs.
  const std::string installed = service->InstalledMessage();
  service.reset();
  manager.reset();
  module->ServiceAfterInstall();
  if (!silent) std::cout << installed << "\n";
  return 0;
}

// Only DELETE access is requested on the handle; a manager that cannot be opened, an unknown
// service or a failed Delete each print the last service error and return 1.
int ServiceApplication::Uninstall(const ModuleFactory& createModule, bool silent) {
  std::unique_ptr<ServiceModule> module = createModule();
  auto manager = ServiceManager::Open(site_, SC_MANAGER_CONNECT);
  std::unique_ptr<ServiceHandle> service;
  if (manager) service = manager->OpenService(identity_.name, DELETE);
  if (!service || !service->Delete()) {
    std::cerr << programName_ << ": cannot uninstall service \"" << identity_.name
              << "\": " << ServiceErrorText(LastServiceError()) << "\n";
    return 1;
  }
  if (!silent) std::cout << "Service \"" << identity_.name << "\" uninstalled.\n";
  return 0;
}

}  // namespace gravix
