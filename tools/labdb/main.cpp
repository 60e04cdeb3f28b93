// gravix-labdb: makes lab databases for tests, demos and benchmarks, and
// runs the password cipher on the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/posix/standardoutput.h"
#include "platform/posix/versionmarker.h"
#include "tools/labdb/ciphercommand.h"
#include "tools/labdb/commandline.h"
#include "tools/labdb/createcommand.h"

namespace {

// Printed as is for --help, -h or help in the command position; the exit statuses it lists are the
// ones main assigns.
constexpr const char* kHelp =
    "Usage: gravix-labdb COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  create FOLDER [options]               write FOLDER/Vennor.sqb with a sample\n"
    "  encrypt --passphrase P [--] TEXT      print the cipher text of TEXT\n"
    "  decrypt --passphrase P [--] TEXT      print the plain bytes of a cipher text\n"
    "\n"
    "  -h, --help                            this text\n"
    "  -V, --version                         the program's version\n"
    "\n"
    "\"gravix-labdb COMMAND --help\" describes a command. Exit status: 0 on success,\n"
    "1 when the work fails (a text that does not decrypt, an existing database, a\n"
    "database error, output that cannot be written), 2 for a malformed command line.\n";

// Dispatches on the first argument, main having dropped the program name, and hands the rest
// unchanged to the chosen command, whose return value becomes the exit status. Help and version
// are recognised only as the command; an empty or unknown command throws UsageError.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw gravix::labdb::UsageError("a COMMAND is required");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("gravix-labdb %s\n", GRAVIX_FILE_VERSION);
    return 0;
  }
  if (command == "create") return gravix::labdb::RunCreate(rest);
  // The boolean picks the direction: true encrypts, false decrypts.
  if (command == "encrypt") return gravix::labdb::RunCipherCommand(true, rest);
  if (command == "decrypt") return gravix::labdb::RunCipherCommand(false, rest);
  throw gravix::labdb::UsageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  try {
    // Handlers are tried in order, so a UsageError gives status 2 with a pointer to --help, while
    // any other std::exception gives status 1; an exception of neither kind leaves main.
    status = Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const gravix::labdb::UsageError& e) {
    std::fprintf(stderr, "gravix-labdb: %s\nRun 'gravix-labdb --help' for usage.\n", e.what());
    status = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gravix-labdb: %s\n", e.what());
    status = 1;
  }
  // Output that never reached its file (a full disk, a closed pipe) is a
  // failure like any other.
  if (const int error = gravix::FlushStandardOutput(); error != 0) {
    std::fprintf(stderr, "gravix-labdb: cannot write standard output: %s\n", std::strerror(error));
    // A flush failure sets status 1 only when the work itself succeeded; an earlier 1 or 2 is
    // kept.
    if (status == 0) status = 1;
  }
  return status;
}
