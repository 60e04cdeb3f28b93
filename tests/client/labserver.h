// A lab database in a temporary program folder and the real gravixsrv
// serving it on a free port: the setting of every end-to-end test of the
// client. The destructor stops the server and removes the folder. Not
// shared between threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/sqlitedb.h"
#include "tests/support/dbpeek.h"
#include "tests/support/labdb.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {

// The sample's passwords and passphrases (see "gravix-labdb create --help").
inline const std::string kServerPassword = "ravenbox";
inline const std::string kMeasurePassphrase = "MeasureKey2026";
inline std::string ExperimentPasswordOf(const std::string& id) {
  return "Experiment " + id + " password, keep it safe";
}

class LabServer {
 public:
  // Makes the database with `labdb_args` added to --port and starts the
  // server. Failures to make the database fail the current test.
  explicit LabServer(std::vector<std::string> labdb_args = {"--experiments", "6", "--measurements",
                                                            "24"})
      : port_(FindFreePort()) {
    labdb_args.insert(labdb_args.begin(), {"--port", std::to_string(port_)});
    database_ = MakeLabDatabase(dir_.path(), labdb_args);
    server_ = std::make_unique<ServerProcess>(dir_.path(), port_);
  }

  int port() const { return port_; }
  const std::string& database() const { return database_; }
  ServerProcess& server() { return *server_; }

  // The rows of `sql` as the protocol carries them: NULL as the empty text.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    for (const PeekRow& row : PeekRows(database_, sql)) {
      std::vector<std::string> values;
      for (const auto& value : row) values.push_back(value.value_or(""));
      rows.push_back(std::move(values));
    }
    return rows;
  }

  // Runs statements that change the database (one statement per string).
  void Execute(const std::vector<std::string>& statements) const {
    for (const std::string& sql : statements) PeekRows(database_, sql);
  }

 private:
  TempDir dir_;
  int port_;
  std::string database_;
  std::unique_ptr<ServerProcess> server_;
};

// Holds an exclusive lock on a database for its lifetime, as a writer in
// another process would. A server request that needs the database then
// waits in SQLite's busy handler and sends nothing: a server that stops
// answering, without stopping the process (a stopped process can be woken
// by the kernel when its process group is orphaned, as under a test runner).
class DatabaseLock {
 public:
  explicit DatabaseLock(const std::string& path) {
    db_.Open(path.c_str());
    db_.ExecuteStatement("begin exclusive transaction;");
  }
  ~DatabaseLock() {
    try {
      db_.ExecuteStatement("rollback transaction;");
    } catch (const SqliteError&) {
      // Closing the connection ends the transaction all the same.
    }
  }
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

 private:
  SqliteDb db_;
};

}  // namespace gravix::test
