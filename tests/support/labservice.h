// A running gravixsrv on a fresh lab database, for end-to-end tests of the
// requests: the database is made by gravix-labdb on a free port, may be
// changed before the start, and is read back through SQLite directly (not
// through the service's own database layer) to compute what the service
// must answer. Not shared between threads, except that Connect() and the
// read-back helpers may run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {

// One row read back; a NULL value is nullopt.
using SqlRow = std::vector<std::optional<std::string>>;

// Runs `sql` (one or more statements) on the database file at `path` with
// a generous busy timeout and returns the rows of the last statement.
// Throws std::runtime_error on any SQLite failure.
std::vector<SqlRow> QueryRows(const std::string& path, const std::string& sql);

// The bytes of a result stream for `rows` as the service sends it: the row
// count, and when there are rows, the column count `columns` and every
// value as a counted string (NULL as the empty text, a value ending at its
// first zero byte).
std::string ExpectedStream(const std::vector<SqlRow>& rows, int columns);

// The 4 bytes of an Integer item.
std::string Item(std::int32_t value);
// An Integer item of the length, then the bytes.
std::string Counted(const std::string& text);

// Reads one result stream (or a lone negative code) and returns its bytes:
// the row count; when positive, the column count and every counted string.
std::string ReadStream(RawClient& client);

class LabService {
 public:
  // Makes the database with `labArgs` plus "--port N", runs `prepare` on
  // its path (to add or change tables), then starts gravixsrv.
  explicit LabService(std::vector<std::string> labArgs = {},
                      const std::function<void(const std::string& dbPath)>& prepare = {});
  ~LabService();
  LabService(const LabService&) = delete;
  LabService& operator=(const LabService&) = delete;

  int port() const { return port_; }
  const std::string& dbPath() const { return dbPath_; }
  const std::string& folder() const { return dir_.path(); }
  ServerProcess& server() { return *server_; }

  // Opens a connection and completes the handshake with "ravenbox".
  // Throws std::runtime_error when the reply is not 0.
  std::unique_ptr<RawClient> Connect();

  // The event log entries without time stamps, and the debug log messages.
  std::vector<std::string> Events() const;
  std::vector<std::string> Debug() const;

 private:
  TempDir dir_;
  int port_;
  std::string dbPath_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace gravix::test
