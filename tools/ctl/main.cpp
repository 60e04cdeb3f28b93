// gravixctl: the administrator's command line. Does from a shell what the
// configuration tool does from a window, on the same administration layer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/posix/versionmarker.h"
#include "tools/ctl/ctlcommand.h"

namespace {

using gravix::ctl::Arguments;

// Printed as it stands by -h, --help and help. The exit statuses it lists are the kExit constants
// of ctlcommand.h.
constexpr const char* kHelp =
    "Usage: gravixctl COMMAND [options]\n"
    "\n"
    "Settings (in lan_tbl of the lab database that the registry file names):\n"
    "  show [--json]                 the database and how it was found, the port,\n"
    "                                whether a password is set, the debug flag, the\n"
    "                                service's state, the settings file's TLS and\n"
    "                                metrics lines\n"
    "  set port N                    store the server's port (49152-65535)\n"
    "  set debug on|off              store the debug flag\n"
    "  set password [--password-stdin]\n"
    "                                store the server password (at most 20\n"
    "                                Windows-1252 characters): asked for twice\n"
    "                                without echo, or the first line of standard\n"
    "                                input; never on the command line\n"
    "Service:\n"
    "  status                        running, stopped, unknown or not installed\n"
    "  start | stop | restart        start, stop or restart the service\n"
    "Checks:\n"
    "  check                         everything gravixsrv reads at start, and what\n"
    "                                makes a running server fail later\n"
    "  port-check N                  whether the server could use port N now\n"
    "\n"
    "  -h, --help                    this text\n"
    "  -V, --version                 the program's version\n"
    "\n"
    "A setting takes effect when the service is restarted. Members of group gravix\n"
    "may show, set and check; start and stop need root or the right to manage\n"
    "gravix.service.\n"
    "\n"
    "Exit status: 0 success; 1 the work failed (a database error, a failed check,\n"
    "a service that did not start or stop); 2 a malformed command line or a value\n"
    "that breaks the rules (nothing is stored); 3 status: the service is not\n"
    "running, port-check: the port is in use; 4 access denied (start, stop,\n"
    "restart).\n";

// Dispatches on the first word only. Help and version are recognised only in that position, so
// "gravixctl show --help" reaches RunShow, which refuses --help as an unknown argument.
int Run(const Arguments& args) {
  if (args.empty()) throw gravix::ctl::UsageError("a COMMAND is required");
  const std::string& command = args[0];
  // rest holds the words after the command's name, and each Run function checks them by its own
  // rules.
  const Arguments rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return gravix::ctl::kExitOk;
  }
  if (command == "--version" || command == "-V") {
    std::printf("gravixctl %s\n", GRAVIX_FILE_VERSION);
    return gravix::ctl::kExitOk;
  }
  if (command == "show") return gravix::ctl::RunShow(rest);
  if (command == "set") return gravix::ctl::RunSet(rest);
  if (command == "status" || command == "start" || command == "stop" || command == "restart")
    return gravix::ctl::RunServiceCommand(command, rest);
  if (command == "check") return gravix::ctl::RunCheck(rest);
  if (command == "port-check") return gravix::ctl::RunPortCheck(rest);
  // An unknown command is a usage error; main turns it into exit 2 and adds the pointer to --help.
  throw gravix::ctl::UsageError("unknown command '" + command + "'");
}

// Output that did not reach its file (a full disk, a closed pipe) is a
// failure like any other.
int CheckedExit(int code) {
  // fflush pushes out buffered output so a failing write shows up here. ferror also catches an
  // error from an earlier write whose buffer was already sent.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "gravixctl: cannot write standard output: %s\n", std::strerror(errno));
    // Only a success is turned into exit 1. An error code is kept, so status still exits 3 for a
    // stopped service even when printing failed.
    return code == gravix::ctl::kExitOk ? gravix::ctl::kExitFailed : code;
  }
  return code;
}

}  // namespace

// Every path, error paths included, ends in CheckedExit, so the standard output check runs
// whatever the command did.
int main(int argc, char** argv) {
  try {
    // The command words exclude argv[0].
    return CheckedExit(Run(Arguments(argv + 1, argv + argc)));
  } catch (const gravix::ctl::UsageError& e) {
    // Only usage errors add the hint to run --help.
    std::fprintf(stderr, "gravixctl: %s\nRun 'gravixctl --help' for usage.\n", e.what());
    return CheckedExit(gravix::ctl::kExitUsage);
  } catch (const gravix::ctl::CommandFailed& e) {
    std::fprintf(stderr, "gravixctl: %s\n", e.what());
    return CheckedExit(e.Code());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gravixctl: %s\n", e.what());
    return CheckedExit(gravix::ctl::kExitFailed);
  }
}
