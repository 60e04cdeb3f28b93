// Runs the real gravixsrv for end-to-end tests. The program is copied from
// the build's bin folder (the folder of the running test program) into a program folder the test
// owns (with the lab database already made there, or none), a registry file pointing the lab
// application's folder at it is written, and the child gets its own
// GRAVIX_REGISTRY, GRAVIX_EVENT_LOG, GRAVIX_SCM_ROOT and GRAVIX_CONFIG (its
// daemon settings file "gravix.conf", absent unless the test writes it)
// inside that folder.
// The destructor stops the child (SIGTERM, then SIGKILL) if it still runs.
// Not shared between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gravix::test {

// A TCP port that no socket of either address family holds right now (the
// server listens on IPv4 and IPv6): bound with port 0, read back and
// released; one of the last 64 this process was given only when the kernel
// keeps offering it. Any thread.
// Throws std::runtime_error on failure.
int FindFreePort();

struct ServerOptions {
  // The program folder (must exist). gravixsrv is copied into it.
  std::string folder;
  // The port the service is expected to listen on (the one given to
  // gravix-labdb with --port, or 51007 when it runs on defaults).
  int port = 51007;
  // The "Path" value of the lab application's registry entry; unset means
  // the program folder with a trailing "/".
  std::optional<std::string> labPath;
  // Write no registry file at all (the lab application's key is missing).
  bool noRegistryFile = false;
  // Extra command-line arguments for gravixsrv.
  std::vector<std::string> args;
  // Extra or overriding environment variables for the child.
  std::map<std::string, std::string> env;
  // Wait until the child says it listens on the port (or exits). Its own
  // line is the sign, not a connection: a connection would count against
  // the server's connection limits, and on a port another test's server
  // took meanwhile it would succeed for the wrong server.
  bool waitForPort = true;
  // The child's limit on open descriptors, soft and hard (set through
  // prlimit(1), which runs the program in its own process); unset: this
  // process's.
  std::optional<int> openFileLimit;
  // How long start-up may take on a loaded machine.
  std::chrono::milliseconds startLimit{60000};
  // Start the child as user and group nobody (UnprivilegedUser) when the
  // tests run as root, whom no file permission stops. The folder must then
  // be writable by nobody: the child makes its output and log files there.
  bool unprivileged = false;
};

// Options with everything but the folder and the port left at its default.
ServerOptions DefaultOptions(const std::string& folder, int port);

class ServerProcess {
 public:
  // Copies the program, writes the registry file, starts the child and (by
  // default) waits until it listens on the port or exits. Throws
  // std::runtime_error when the child cannot be started or neither happens
  // within startLimit.
  explicit ServerProcess(ServerOptions options);
  // Convenience: folder and port, everything else default.
  ServerProcess(const std::string& folder, int port);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Stops the child if it still runs (SIGTERM, SIGKILL after 20 s).
  ~ServerProcess();

  pid_t pid() const { return pid_; }
  int port() const { return options_.port; }
  const std::string& folder() const { return options_.folder; }

  // True while the child has not exited.
  bool Running();
  // Waits up to `limit` for the child to exit; its status when it did.
  std::optional<int> WaitForExit(
      std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  // Sends SIGTERM and waits up to `limit`; the exit status, or nullopt when
  // the child did not end (it is then killed).
  std::optional<int> Stop(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  // Sends `signal` without waiting.
  void Signal(int signal);

  // The exit status once the child has exited: its exit code, or 128 plus
  // the signal number when a signal ended it.
  std::optional<int> exitStatus() const { return exitStatus_; }

  // Paths and contents of the child's files.
  std::string EventLogPath() const { return options_.folder + "/events.log"; }
  std::string EventLogText() const;
  // Waits up to `limit` until the event log contains `text`.
  bool WaitForEventLog(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;
  std::string DebugLogText() const;  // GravixDebug.txt in the program folder
  std::string StdoutText() const;
  std::string StderrText() const;

 private:
  // Collects the child's status without blocking; true when it has exited.
  bool Reap(bool block);

  ServerOptions options_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

}  // namespace gravix::test
