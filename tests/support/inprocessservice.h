// The service module in the test's own process, serving a fresh lab
// database on a free port, so that a test can act inside it: between the
// passes of a record query, or with limits shortened through the options
// it is created with. The environment variables it points at its own
// folder (GRAVIX_REGISTRY, GRAVIX_EVENT_LOG) are put back when it ends. Not
// shared between threads, except Connect() and the read-back helpers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/gravix.h"
#include "tests/support/rawclient.h"
#include "tests/support/scopedenv.h"
#include "tests/support/tempdir.h"

namespace gravix::test {

class InProcessService {
 public:
  // Makes the lab database, runs `prepare` on its path, creates the module
  // with `options` and starts it. Throws std::runtime_error when it does
  // not start.
  explicit InProcessService(const std::function<void(const std::string&)>& prepare = {},
                            TGravixOptions options = {});
  // Stops the module (a failed stop fails the test) and waits for its
  // connection threads.
  ~InProcessService();
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;

  // Opens a connection and completes the handshake with "ravenbox".
  // Throws std::runtime_error when the reply is not 0.
  std::unique_ptr<RawClient> Connect();
  const std::string& dbPath() const { return dbPath_; }
  std::string EventLogPath() const { return dir_.path() + "/events.log"; }
  // The event log entries without time stamps.
  std::vector<std::string> Events() const;

 private:
  TempDir dir_;
  int port_;
  std::string dbPath_;
  // Set once the database is made; destroyed after the module.
  std::optional<ScopedEnv> registryEnv_;
  std::optional<ScopedEnv> eventLogEnv_;
  std::unique_ptr<TGravix> module_;
};

}  // namespace gravix::test
