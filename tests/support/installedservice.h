// An installed Gravix service for end-to-end tests of service control: a
// temporary program folder with a copy of the build's gravixsrv, a lab
// database listening on a chosen port, a registry file pointing at it, and a
// service database folder in which "gravixsrv --install" has registered the
// copy. While the object lives, this process's GRAVIX_REGISTRY,
// GRAVIX_EVENT_LOG and GRAVIX_SCM_ROOT point into the folder, so services
// started from here find their database. Not shared between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scopedenv.h"
#include "tests/support/tempdir.h"

namespace gravix::test {

class InstalledService {
 public:
  // Builds everything and runs the install. Throws std::runtime_error with
  // the tools' messages when a step fails.
  explicit InstalledService(int port);
  // Kills a service process still recorded as alive, waits for it to end,
  // and restores the environment.
  ~InstalledService();

  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

  const std::string& folder() const { return dir_.path(); }
  // The service database folder (GRAVIX_SCM_ROOT).
  std::string scmFolder() const { return dir_.path() + "/scm"; }
  std::string binary() const { return dir_.path() + "/gravixsrv"; }
  int port() const { return port_; }
  // The process id in the service's status record (0 when none).
  pid_t RecordedPid() const;
  // The text of the event log the service writes.
  std::string EventLogText() const;

 private:
  TempDir dir_;
  // Environment variables set for the object's lifetime, restored also
  // when the constructor fails half-way.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  int port_;
};

// True when process `pid` has ended (also when it only waits to be reaped).
bool ProcessGone(pid_t pid);

// Polls `condition` every 20 ms until it holds or `limit` has passed;
// returns its last value. For waits on other processes on a loaded machine.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace gravix::test

template <typename Condition>
bool gravix::test::WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
