// What the service's database operations need of the service, and no more:
// where the database is, whether to trace, where their event and debug
// lines go, and the locked decryption. The module hands one to each
// operation.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

// The service's event log and debug log. Any thread.
class ServiceLog {
 public:
  // One event log entry; type 2 is a warning, anything else an error. No lock.
  virtual void WriteEventLog(std::string_view text, int type) = 0;
  // One debug log line, whole even when threads write at once. Does not test
  // the debug flag (callers do). Never throws.
  virtual void WriteDebugLog(std::string_view text) = 0;

 protected:
  ~ServiceLog() = default;
};

// Decryption under a passphrase; the owner serialises the calls. Any thread.
class PassphraseCipher {
 public:
  // Decrypts `text` with a key generated from `passphrase` into `plain`.
  // Always returns true; the cipher's exceptions propagate.
  virtual bool DecryptWithPassphrase(std::string_view passphrase, std::string_view text,
                                     std::string& plain) = 0;

 protected:
  ~PassphraseCipher() = default;
};

// Fixed when the service is created; an operation only reads it.
struct QueryContext {
  const std::string& databasePath;
  bool debugOn;
  ServiceLog& log;
  PassphraseCipher& cipher;
};

}  // namespace gravix
