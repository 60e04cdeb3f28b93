// Records exceptions that nothing handled, so that a failure of the service
// leaves a trace beside its program. Each record is appended to the log file
// as one line:
//
//   YYYY-MM-DD HH:MM:SS pid <pid> thread <tid>: <exception type>: <message>
//
// (local time; line breaks in the message written as blanks). The file is
// opened for appending and closed again for every record.
//
// Threading: one ExceptionLog is active per process at a time; Record and the
// terminate handler may run on any thread.
#pragma once

#include <exception>
#include <mutex>
#include <string>

namespace gravix {

class ExceptionLog {
 public:
  ExceptionLog() = default;
  // Deactivates the log first when it is the active one.
  ~ExceptionLog();
  ExceptionLog(const ExceptionLog&) = delete;
  ExceptionLog& operator=(const ExceptionLog&) = delete;

  // Sets the file records go to. Takes effect for the next record.
  void SetFileName(std::string fileName);
  std::string FileName() const;

  // Activating installs a terminate handler that records the exception that
  // is ending the process (std::terminate after an uncaught exception), then
  // ends the process as the previous handler would. Another active log is
  // replaced. Deactivating restores the previous handler.
  void SetActive(bool active);
  bool Active() const;

  // Appends one record of `error` (a null pointer records "unknown
  // exception"). Returns false when the file could not be written. Never
  // throws.
  bool Record(std::exception_ptr error) noexcept;

 private:
  mutable std::mutex mutex_;
  std::string fileName_;
  bool active_ = false;
};

// Pure: the type and message part of a record ("std::runtime_error: boom").
// Exposed for tests.
std::string DescribeException(std::exception_ptr error);

}  // namespace gravix
