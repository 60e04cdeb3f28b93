// What the service's database operations need of the service, and no more:
// where the database is, whether to trace, where their event and debug
// lines go, the locked decryption and the bounds on their work. The module
// hands one to each operation.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/eventlog.h"
#include "server/querylimits.h"
#include "server/servermetrics.h"

namespace gravix {

class PassphraseKey;

// The service's event log and debug log. Any thread.
class ServiceLog {
 public:
  // One event log entry; type 2 is a warning, anything else an error. No lock.
  virtual void WriteEventLog(std::string_view text, int type) = 0;
  // The same entry with `fields` that the journal keeps beside the text
  // (EventLog::Write); other destinations write the text alone.
  virtual void WriteEventLog(std::string_view text, int type, const EventFields& fields) = 0;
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
  // The key generated from `passphrase`, for decrypting many values under
  // it: its Decrypt gives what DecryptWithPassphrase gives, without the
  // owner's lock.
  virtual PassphraseKey DerivePassphraseKey(std::string_view passphrase) = 0;

 protected:
  ~PassphraseCipher() = default;
};

// Fixed when the service is created; an operation only reads it.
struct QueryContext {
  const std::string& databasePath;
  bool debugOn;
  ServiceLog& log;
  PassphraseCipher& cipher;
  // Opens each operation's connection; shared by every operation.
  QueryLimits& limits;
  // Counts the section waits, streamed rows and SQLite failures.
  ServerMetrics& metrics;
};

}  // namespace gravix
