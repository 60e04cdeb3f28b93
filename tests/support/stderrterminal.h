// Puts a pseudo-terminal in place of the process's standard error for a
// stretch of a test, so that code which writes there only on a terminal can
// be seen doing it. A thread reads everything written meanwhile, so a long
// write never blocks on a full terminal buffer. One at a time; the object
// itself is not shared between threads.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

class StderrTerminal {
 public:
  // Opens the terminal pair in raw mode (no line-end translation) and makes
  // its terminal end standard error. Throws std::runtime_error when it
  // cannot.
  StderrTerminal();
  // Gives standard error back and ends the reader.
  ~StderrTerminal();
  StderrTerminal(const StderrTerminal&) = delete;
  StderrTerminal& operator=(const StderrTerminal&) = delete;

  // Everything written to standard error so far, once at least `bytes`
  // bytes arrived or 30 s passed; takes it out, so the next call starts
  // afresh.
  std::string Take(std::size_t bytes);

 private:
  void ReadLoop();

  UniqueFd master_;
  UniqueFd terminal_;
  UniqueFd savedStderr_;
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

}  // namespace gravix::test
