// gravixctl check and port-check: what the server will find at start, and
// whether it could bind a port now.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/portcheck.h"
#include "admin/portholder.h"
#include "admin/setupcheck.h"
#include "platform/posix/programfolder.h"
#include "tools/ctl/ctlcommand.h"

namespace gravix::ctl {

// Prints one line per setup check, with the status word padded to eight columns. Only a line with
// CheckStatus::kFailed makes the exit code 1; any other status leaves it 0.
int RunCheck(const Arguments& args) {
  if (!args.empty()) throw UsageError("check: takes no arguments");
  bool failed = false;
  for (const CheckLine& line : RunSetupChecks(ProgramFolder(), ServiceAccount())) {
    std::printf("%-8s %s: %s\n", CheckStatusWord(line.status), line.what.c_str(),
                line.detail.c_str());
    // The loop does not stop at a failure, so every check is still printed.
    failed = failed || line.status == CheckStatus::kFailed;
  }
  return failed ? kExitFailed : kExitOk;
}

int RunPortCheck(const Arguments& args) {
  if (args.size() != 1) throw UsageError("port-check: give one port number");
  const std::string& text = args[0];
  int port = 0;
  // from_chars rejects a leading '+' or whitespace and reports an int overflow as an error.
  // Trailing text such as "80x" leaves end short of the text's end, which is refused as well.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535)
    throw UsageError("port-check: \"" + text + "\" is not a port from 1 to 65535");
  PortVerdict verdict = PortVerdict::kFree;
  try {
    // A failed probe becomes CommandFailed (exit 1), so exit 3 only ever means the port was found
    // in use.
    verdict = CheckServerPort(port, kVerifyConnectLimit);
  } catch (const PortCheckError& e) {
    throw CommandFailed(std::string("port-check: ") + e.what());
  }
  if (verdict == PortVerdict::kFree) {
    std::printf("Port:  %d  is free.\n", port);
    return kExitOk;
  }
  std::printf("Port:  %d  is already allocated.  Please select another port!\n", port);
  // The owner lookup is best effort: when it finds no holder, only the first line is printed and
  // the exit code is still kExitNo.
  if (const std::optional<PortHolder> holder = FindPortHolder(port))
    std::printf("held by %s (pid %d)\n", holder->command.c_str(), static_cast<int>(holder->pid));
  return kExitNo;
}

}  // namespace gravix::ctl
