// gravixctl set port|debug|password: one column of lan_tbl at a time, by the
// rules of the configuration tool's fields; a value that breaks them is
// refused whole, never clamped or cut.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "admin/labsettings.h"
#include "common/serversettings.h"
#include "platform/posix/programfolder.h"
#include "platform/posix/terminalprompt.h"
#include "tools/ctl/ctlcommand.h"

namespace gravix::ctl {
namespace {

// The password's bytes as stored (plain, Windows-1252), from standard input
// or the terminal.
std::string ReadNewPassword(bool fromStdin) {
  // Reads the password, then has PasswordFromUtf8 check and convert it; every refusal throws
  // before Store runs, so nothing is written.
  std::string typed;
  if (fromStdin) {
    // An empty line is the empty password; no line at all is a mistake.
    if (!std::getline(std::cin, typed))
      throw CommandFailed("standard input holds no password line; nothing was stored");
    // getline already drops the "\n"; this also drops a "\r", so input "secret\r\n" stores
    // "secret".
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
  } else {
    // Without --password-stdin a terminal is required, because the password is typed twice without
    // echo.
    if (!::isatty(STDIN_FILENO)) {
      throw UsageError(
          "set password: standard input is not a terminal; give the password on standard input "
          "with --password-stdin");
    }
    const std::optional<std::string> first = ReadSecretFromTerminal("New server password: ");
    if (!first) throw CommandFailed("no password was entered");
    const std::optional<std::string> second = ReadSecretFromTerminal("Repeat the password: ");
    if (!second) throw CommandFailed("no password was entered");
    // Two differing entries store nothing, so a typing slip cannot set a password nobody knows.
    if (*first != *second) throw CommandFailed("the two passwords differ; nothing was stored");
    typed = *first;
  }
  std::string fault;
  // When PasswordFromUtf8 refuses the text, it writes the reason into fault; the reason is
  // reported as a usage error, exit 2.
  std::optional<std::string> bytes = PasswordFromUtf8(typed, fault);
  if (!bytes) throw UsageError("set password: " + fault);
  return *bytes;
}

// Locates the database afresh on each call and writes the one column. A save that fails without
// any report from the reporter still names the path in its message.
void Store(SettingsColumn column, const std::string& stored) {
  const std::string path = LocateDatabase(ProgramFolder());
  MessageReporter reporter(path);
  if (!SaveSrvSettingToDB(path, kSettingsTable, kSettingsKey, column, stored,
                          EncryptServerPassword(kDefaultPassword), reporter)) {
    throw CommandFailed(reporter.Message().empty() ? path + ": the settings row was not written"
                                                   : reporter.Message());
  }
}

}  // namespace

int RunSet(const Arguments& args) {
  if (args.empty()) throw UsageError("set: say what to set: port, debug or password");
  const std::string& what = args[0];
  if (what == "port") {
    if (args.size() != 2) throw UsageError("set port: give one port number");
    // PortRuleFault returns a reason only when the text breaks the port rule. An accepted value is
    // stored as the text typed, not reformatted.
    if (const std::optional<std::string> fault = PortRuleFault(args[1]))
      throw UsageError("set port: " + *fault);
    Store(SettingsColumn::kPort, args[1]);
    std::printf("port set to %s\n", args[1].c_str());
  } else if (what == "debug") {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off"))
      throw UsageError("set debug: give on or off");
    // The flag is stored as "1" for on and "0" for off.
    Store(SettingsColumn::kDebugFlag, args[1] == "on" ? "1" : "0");
    std::printf("debug %s\n", args[1].c_str());
  } else if (what == "password") {
    bool fromStdin = false;
    // Any word other than --password-stdin is refused, so a password given as an argument is never
    // read or stored.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--password-stdin") {
        fromStdin = true;
      } else {
        throw UsageError(
            "set password: the password is never given on the command line; it is asked for, "
            "or read from standard input with --password-stdin");
      }
    }
    // The password is read in full and encrypted before Store opens the database, so a failed read
    // leaves the row untouched.
    Store(SettingsColumn::kPassword, EncryptServerPassword(ReadNewPassword(fromStdin)));
    std::printf("password set\n");
  } else {
    throw UsageError("set: unknown setting '" + what + "' (port, debug or password)");
  }
  // Every successful set ends with the reminder; each failure throws before reaching it.
  std::printf("%s\n", kRestartReminder);
  return kExitOk;
}

}  // namespace gravix::ctl
