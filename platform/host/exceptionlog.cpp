// Unhandled-exception records in a text file.
#include "platform/host/exceptionlog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

namespace gravix {

namespace {

// Read by OnTerminate on whichever thread terminates; being atomic lets that read happen without
// mutex_.
std::atomic<ExceptionLog*> activeLog{nullptr};
// The handler in place when the first log became active; null when that handler was OnTerminate
// itself.
std::terminate_handler chainedHandler = nullptr;

// Falls back to the raw name when demangling fails; the buffer __cxa_demangle returns is released
// with free.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : name;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

[[noreturn]] void OnTerminate() {
  // With no exception in flight, current_exception is null and the record reads "unknown
  // exception"; std::abort ends the process if the chained handler returns.
  if (ExceptionLog* log = activeLog.load()) log->Record(std::current_exception());
  if (chainedHandler != nullptr) chainedHandler();
  std::abort();
}

}  // namespace

std::string DescribeException(std::exception_ptr error) {
  if (!error) return "unknown exception";
  try {
    // Rethrowing recovers the dynamic type: typeid of the caught reference names the most derived
    // class, such as std::runtime_error.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Demangle(typeid(e).name()) + ": " + OneLine(e.what());
  } catch (...) {
    // A thrown value that is not a std::exception, such as throw 42, is described as "int: (no
    // message)".
    std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? Demangle(type->name()) + ": (no message)" : "unknown exception";
  }
}

ExceptionLog::~ExceptionLog() { SetActive(false); }

void ExceptionLog::SetFileName(std::string fileName) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileName_ = std::move(fileName);
}

std::string ExceptionLog::FileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileName_;
}

void ExceptionLog::SetActive(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active == active_) return;
  active_ = active;
  if (active) {
    // The handler is installed only when no log was active, so a replacing log keeps the first
    // chainedHandler and OnTerminate never chains to itself.
    ExceptionLog* replaced = activeLog.exchange(this);
    if (replaced == nullptr) {
      std::terminate_handler previous = std::set_terminate(&OnTerminate);
      chainedHandler = previous == &OnTerminate ? nullptr : previous;
    }
  } else {
    ExceptionLog* expected = this;
    // Only the log still registered restores the handler; a log that another one replaced leaves
    // the handler alone.
    if (activeLog.compare_exchange_strong(expected, nullptr)) std::set_terminate(chainedHandler);
  }
}

bool ExceptionLog::Active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

bool ExceptionLog::Record(std::exception_ptr error) noexcept {
  try {
    std::string fileName = FileName();
    if (fileName.empty()) return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char head[96];
    std::snprintf(head, sizeof head,
                  "%04d-%02d-%02d %02d:%02d:%02d pid %ld thread %ld: ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(::getpid()), static_cast<long>(::syscall(SYS_gettid)));
    // One write to an O_APPEND descriptor keeps concurrent records whole; a short write makes
    // Record return false.
    std::string line = head + DescribeException(error) + "\n";
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
  } catch (...) {
    return false;
  }
}

}  // namespace gravix
