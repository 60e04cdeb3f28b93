// A pseudo-terminal as standard error.
#include "tests/support/stderrterminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace gravix::test {

// Everything is set up in order: the pseudo-terminal pair, then raw mode, then the swap of
// standard error. A failure before the swap throws with standard error unchanged. The reader
// thread starts last, once all descriptors exist.
StderrTerminal::StderrTerminal() {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const char* name = ::ptsname(master_.get());
  if (name == nullptr) throw std::runtime_error("pseudo-terminal without a name");
  terminal_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (terminal_.get() < 0 || ::tcgetattr(terminal_.get(), &mode) != 0) {
    throw std::runtime_error("cannot open the terminal end");
  }
  ::cfmakeraw(&mode);
  // Raw mode passes bytes through unchanged, so "\n" is not turned into "\r\n" and byte counts for
  // Take stay exact.
  if (::tcsetattr(terminal_.get(), TCSANOW, &mode) != 0) {
    throw std::runtime_error("cannot make the terminal raw");
  }
  // The original standard error is copied to descriptor 3 or higher, marked close-on-exec, so the
  // destructor can restore it.
  savedStderr_.Reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (savedStderr_.get() < 0 || ::dup2(terminal_.get(), STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot replace standard error");
  }
  reader_ = std::thread([this] { ReadLoop(); });
}

// Standard error is restored first, so descriptor 2 no longer refers to the terminal end. Closing
// terminal_ then leaves no terminal end open, the reader's read fails and ReadLoop returns before
// join.
StderrTerminal::~StderrTerminal() {
  ::dup2(savedStderr_.get(), STDERR_FILENO);
  // With no terminal end left open the reader sees the end of the stream.
  terminal_.Reset();
  reader_.join();
}

void StderrTerminal::ReadLoop() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EIO once the terminal end is closed
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Polls every 5 ms under the mutex. At the deadline it returns whatever has arrived, even if that
// is less than bytes, and Take(0) returns at once.
std::string StderrTerminal::Take(std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (received_.size() >= bytes || std::chrono::steady_clock::now() >= deadline) {
        std::string out;
        out.swap(received_);
        return out;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace gravix::test
