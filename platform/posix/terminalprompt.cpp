#include "platform/posix/terminalprompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace gravix {
namespace {

// The mode to restore from a signal handler; only async-signal-safe calls
// touch it there.
struct termios g_saved_mode;

extern "C" void RestoreAndExit(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Turns echo off for its lifetime and puts the old signal handlers back
// afterwards.
class EchoOff {
 public:
  EchoOff() {
    ok_ = ::tcgetattr(STDIN_FILENO, &g_saved_mode) == 0;
    if (!ok_) return;
    struct sigaction action {};
    action.sa_handler = RestoreAndExit;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
    struct termios quiet = g_saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSANOW, not TCSAFLUSH: a flush would throw away a line typed ahead,
    // such as the experiment password typed right after the server's.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  ~EchoOff() {
    if (!ok_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  bool ok_ = false;
  struct sigaction old_[3]{};
};

}  // namespace

std::optional<std::string> ReadSecretFromTerminal(const std::string& prompt) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::cerr << prompt << std::flush;
  std::string line;
  bool got_line;
  {
    EchoOff echo_off;
    got_line = static_cast<bool>(std::getline(std::cin, line));
  }
  if (!got_line) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace gravix
