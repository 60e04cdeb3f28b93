// Command line, foreground run, installation and status reports of a service.
#include "platform/serviceapp.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace gravix {

namespace {

// ASCII only, so switches compare without case and without depending on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Device and inode are compared, so a symlink or hard link to the same file counts as the same
// file. The result is false when either stat fails.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Rethrows the exception to recover what() from a std::exception, or returns fixed text for
// anything else.
std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// The wait hints sent with each pending check point, in milliseconds.
constexpr std::uint32_t kStartWaitHintMs = 10000;
constexpr std::uint32_t kStopWaitHintMs = 10000;

}  // namespace

std::optional<ServiceArguments> ParseServiceArguments(const std::vector<std::string>& args,
                                                      std::string& error) {
  bool install = false, uninstall = false, silent = false, help = false, version = false;
  // Every argument must be a switch introduced by "--", "-" or "/", so "--install", "-INSTALL" and
  // "/Install" are the same switch. "--" is tested first, so "--x" is not read as "-" plus "-x". A
  // repeated switch is accepted, while an empty argument or a bare "-" fails.
  for (const std::string& arg : args) {
    std::string name;
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
    } else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      name = arg.substr(1);
    } else {
      error = "unexpected argument \"" + arg + "\"";
      return std::nullopt;
    }
    const std::string word = Upper(name);
    if (word == "INSTALL") {
      install = true;
    } else if (word == "UNINSTALL") {
      uninstall = true;
    } else if (word == "SILENT") {
      silent = true;
    } else if (word == "HELP") {
      help = true;
    } else if (word == "VERSION") {
      version = true;
    } else {
      error = "unknown switch \"" + arg + "\"";
      return std::nullopt;
    }
  }
  ServiceArguments parsed;
  parsed.silent = silent;
  // Precedence is help, then version, then install or uninstall, so "--help --install" prints help
  // without an error. With no switch, parsed.command keeps ServiceArguments' default.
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

std::string ProgramPath() {
  char buffer[4096];
  // readlink does not add a terminator, so the string is built from the returned length. A failure
  // throws std::system_error.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string ProgramFileName() {
  std::string path = ProgramPath();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ServiceStatusReporter::ServiceStatusReporter(const std::string& name, const std::string& folder)
    : name_(name), folder_(folder) {
  std::uint32_t savedError = LastServiceError();
  // Reporting is switched on only when the installed service's program is this very file, so a
  // foreground run of another copy writes no status for the registered service. A failure to open
  // or query skips the assignment.
  if (auto manager = ServiceManager::Open(GENERIC_READ, folder_)) {
    if (auto service = manager->OpenService(name_, SERVICE_QUERY_CONFIG)) {
      std::optional<ServiceConfig> config = service->QueryConfig();
      try {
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
  // Does nothing unless enabled; the process id reported is this process's.
  if (!enabled_) return;
  ServiceStatus status;
  status.currentState = state;
  status.checkPoint = checkPoint;
  status.waitHint = waitHintMs;
  status.exitCode = exitCode;
  status.processId = ::getpid();
  WriteServiceStatus(folder_, name_, status);
}

void ServiceStatusReporter::StartPending(std::uint32_t checkPoint, std::uint32_t waitHintMs) {
  Report(SERVICE_START_PENDING, checkPoint, waitHintMs, 0);
}
void ServiceStatusReporter::Running() { Report(SERVICE_RUNNING, 0, 0, 0); }
void ServiceStatusReporter::StopPending(std::uint32_t checkPoint, std::uint32_t waitHintMs) {
  Report(SERVICE_STOP_PENDING, checkPoint, waitHintMs, 0);
}
void ServiceStatusReporter::Stopped(std::uint32_t exitCode) { Report(SERVICE_STOPPED, 0, 0, exitCode); }

ServiceApplication::ServiceApplication(ServiceIdentity identity) : identity_(std::move(identity)) {
  try {
    // Falls back to the service's name when /proc/self/exe cannot be read.
    programName_ = ProgramFileName();
  } catch (const std::system_error&) {
    programName_ = identity_.name;
  }
}

std::string ServiceApplication::Usage() const {
  const std::string& p = programName_;
  return "Usage: " + p + " [--install | --uninstall] [--silent]\n" +
         "       " + p + " --help | --version\n" +
         "\n" + identity_.description + "\n" +
         "Without a switch the service \"" + identity_.name +
         "\" runs in the foreground until SIGTERM or SIGINT.\n"
         "\n"
         "  --install    register the service with the service manager (automatic start)\n"
         "  --uninstall  remove the registration\n"
         "  --silent     print no confirmation after --install or --uninstall\n"
         "  --help       print this text\n"
         "  --version    print the version\n"
         "\n"
         "Switches may begin with \"/\", \"-\" or \"--\" and are not case-sensitive.\n"
         "Environment: GRAVIX_REGISTRY (registry file), GRAVIX_EVENT_LOG (event log file,\n"
         "else syslog), GRAVIX_SCM_ROOT (service manager folder).\n";
}

// A bad command line prints the error and the usage to stderr and exits with 2; install and
// uninstall failures return 1.
int ServiceApplication::Run(const std::vector<std::string>& args, const ModuleFactory& createModule) {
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

void ServiceApplication::RecordFailure(std::exception_ptr error) {
  EventLog(programName_).Write(EventType::kError, ExceptionMessage(error));
}

int ServiceApplication::RunInForeground(const ModuleFactory& createModule) {
  // Blocked here, before any thread exists, so that every thread inherits
  // the mask and only sigwait below receives the controls.
  sigset_t controls;
  // SIGPWR is waited for as well, so that a power event leads to ServiceShutdown and not to
  // ServiceStop.
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGPWR);
  pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  // A peer that vanishes must fail a send, not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  ServiceStatusReporter status(identity_.name);
  // Check point 1 comes before the module is created and 2 before ServiceStart, so a controller
  // following check points sees progress during a slow start.
  status.StartPending(1, kStartWaitHintMs);

  std::unique_ptr<ServiceModule> module;
  bool started = true;
  try {
    module = createModule();
    status.StartPending(2, kStartWaitHintMs);
    // ServiceStart can report failure by clearing `started` without throwing; either way the
    // process reports stopped with exit code 1.
    module->ServiceStart(started);
  } catch (...) {
    RecordFailure(std::current_exception());
    started = false;
  }
  if (!started) {
    status.Stopped(1);
    return 1;
  }
  status.Running();

  int signal = 0;
  // sigwait returns an error number on failure, so the call is repeated until it delivers one of
  // the blocked signals.
  while (sigwait(&controls, &signal) != 0) {
  }

  status.StopPending(1, kStopWaitHintMs);
  try {
    if (signal == SIGPWR) {
      module->ServiceShutdown();
    } else {
      bool stopped = true;
      module->ServiceStop(stopped);
    }
  } catch (...) {
    RecordFailure(std::current_exception());
    status.Stopped(1);
    // Connection threads may still run and use the module: end the process
    // without destroying it.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // The module is destroyed before the stopped state is reported, so "stopped" means torn down.
  module.reset();
  status.Stopped(0);
  return 0;
}

int ServiceApplication::Install(const ModuleFactory& createModule, bool silent) {
  std::unique_ptr<ServiceModule> module = createModule();
  ServiceConfig config;
  config.name = identity_.name;
  config.displayName = identity_.displayName;
  config.startType = identity_.startType;
  try {
    // The path comes from /proc/self/exe, so the service is registered to run this file, which the
    // status reporter later compares against.
    config.binaryPath = ProgramPath();
  } catch (const std::system_error& e) {
    std::cerr << programName_ << ": cannot install service \"" << identity_.name << "\": " << e.what()
              << "\n";
    return 1;
  }
  auto manager = ServiceManager::Open(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  std::unique_ptr<ServiceHandle> service;
  // Without a manager no handle is attempted; either failure is reported with the thread's last
  // service error.
  if (manager) service = manager->CreateService(config, SERVICE_QUERY_CONFIG);
  if (!service) {
    std::cerr << programName_ << ": cannot install service \"" << identity_.name
              << "\": " << ServiceErrorText(LastServiceError()) << "\n";
    return 1;
  }
  service.reset();
  manager.reset();
  module->ServiceAfterInstall();
  if (!silent) std::cout << "Service \"" << identity_.name << "\" installed.\n";
  return 0;
}

int ServiceApplication::Uninstall(const ModuleFactory& createModule, bool silent) {
  std::unique_ptr<ServiceModule> module = createModule();
  auto manager = ServiceManager::Open(SC_MANAGER_CONNECT);
  std::unique_ptr<ServiceHandle> service;
  // Opened with DELETE access only; a failure to open or to delete is reported with the last
  // service error text.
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
