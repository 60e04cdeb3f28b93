// Process plumbing for the benchmark driver: running helper programs and
// one gravixsrv on a lab database. Used from the driver's main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gravix::bench {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FindFreePort();

// Runs argv[0] (a path) with its arguments, standard output to
// `stdout_path` ("/dev/null" to discard it), standard error inherited, and
// waits for it. Returns the exit status (128 + signal when killed) and, in
// `cpu_seconds` when given, the user and system CPU time the program used.
// Throws std::runtime_error when the program cannot be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path,
               double* cpu_seconds = nullptr);

// User and system CPU time a running process has used so far, its ended
// threads included, from /proc/PID/stat (clock-tick resolution); nullopt
// once it is gone.
std::optional<double> ProcessCpuSeconds(pid_t pid);

// The VmRSS of a process in bytes and its thread count, read from
// /proc/PID/status; nullopt once it is gone.
std::optional<std::int64_t> ResidentBytes(pid_t pid);
std::optional<int> ThreadCount(pid_t pid);

// gravixsrv serving the lab database in `folder`. The program is copied
// into the folder (its logs are written beside it), a registry file there
// points the laboratory application at the folder, and the event log and
// service records stay inside it too. The destructor stops the server
// (SIGTERM, then SIGKILL after 20 s).
class BenchServer {
 public:
  // Starts the server and waits until `port` accepts connections. Throws
  // std::runtime_error when it exits or does not listen within 60 s.
  BenchServer(const std::string& server_binary, const std::string& folder, int port);
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace gravix::bench
