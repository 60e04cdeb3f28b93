// What the commands of gravixctl share: their errors, exit codes and the
// reporter that turns a settings failure into a message. Main thread only.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/serversettings.h"

namespace gravix::ctl {

// Exit codes, as --help states them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNo = 3;  // status: not running; port-check: in use
inline constexpr int kExitAccessDenied = 4;

using Arguments = std::vector<std::string>;

// A malformed command line or a value that breaks the rules: exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The work failed; the message says why: exit 1 (or `code`).
class CommandFailed : public std::runtime_error {
 public:
  explicit CommandFailed(const std::string& what, int code = kExitFailed)
      : std::runtime_error(what), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Remembers the settings layer's failure as one message naming the database.
class MessageReporter : public SettingsReporter {
 public:
  explicit MessageReporter(std::string path) : path_(std::move(path)) {}
  void DatabaseMissing(std::string_view) override;
  void DatabaseFailed(std::string_view, const SqliteError& e) override;
  const std::string& Message() const { return message_; }

 private:
  std::string path_;
  std::string message_;
};

// The reminder every successful "set" ends with, in the tool's words.
inline constexpr char kRestartReminder[] =
    "You need to restart the Network Server for the new settings to take effect!";

// A JSON string literal of `text` (quotes included); bytes that are not
// UTF-8 are written as the code point of the same value.
std::string JsonString(std::string_view text);

// The commands; each returns its exit code or throws UsageError /
// CommandFailed. `args` are the words after the command's name.
int RunShow(const Arguments& args);
int RunSet(const Arguments& args);
int RunServiceCommand(const std::string& command, const Arguments& args);
int RunCheck(const Arguments& args);
int RunPortCheck(const Arguments& args);

}  // namespace gravix::ctl
