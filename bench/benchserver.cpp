/*
 * Starts and measures processes for the benchmark. BenchServer copies the server binary into a
 * work folder, writes a registry file and sets three environment variables to paths in that
 * folder. It then spawns the server and polls until its port accepts a loopback connection; the
 * destructor stops it with SIGTERM, then SIGKILL. Free functions pick a free port, run a program
 * to completion with its CPU time, and read a live process's CPU time, resident memory and thread
 * count from /proc.
 */
#include "bench/benchserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gravix::bench {
namespace {

using Clock = std::chrono::steady_clock;

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // Follows the shell convention, so a process killed by signal 9 reports 137; any other status
  // gives -1.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Spawns argv with the given environment and standard output.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& stdout_path) {
  // posix_spawn takes non-const char pointers, so the strings are copied and their buffers passed,
  // each array ending in a null pointer.
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv;
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null and standard output goes to a truncated file; standard error is
  // inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so args[0] must be a path. It returns the error number rather
  // than setting errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::int64_t> StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  while (in >> name) {
    if (name == field) {
      std::int64_t value;
      if (in >> value) return value;
      return std::nullopt;
    }
    // Skips the rest of the line after a name that is not the field.
    in.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

}  // namespace

int FindFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, which getsockname reports. The socket is
  // closed before returning, so the port is free only as of this call.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path,
               double* cpu_seconds) {
  const pid_t pid = Spawn(argv, CurrentEnvironment(), stdout_path);
  int wait_status = 0;
  rusage usage{};
  // Retries when a signal interrupts the wait; rusage then holds the child's user and system time.
  while (::wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (cpu_seconds != nullptr) {
    *cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  }
  return StatusOf(wait_status);
}

std::optional<double> ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold blanks; the fields after it are plain.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the ")" and the blank after it, so the first token is field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Fields 3.. follow; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::strtod(field.c_str(), nullptr);
    if (n == 15) stime = std::strtod(field.c_str(), nullptr);
  }
  // Times are in clock ticks: 250 ticks at 100 ticks per second gives 2.5 seconds.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<std::int64_t> ResidentBytes(pid_t pid) {
  const auto kib = StatusField(pid, "VmRSS:");
  if (!kib) return std::nullopt;
  // VmRSS is given in kB, so it is multiplied by 1024.
  return *kib * 1024;
}

std::optional<int> ThreadCount(pid_t pid) {
  const auto threads = StatusField(pid, "Threads:");
  if (!threads) return std::nullopt;
  return static_cast<int>(*threads);
}

BenchServer::BenchServer(const std::string& server_binary, const std::string& folder, int port) {
  namespace fs = std::filesystem;
  const std::string program = folder + "/gravixsrv";
  fs::copy_file(server_binary, program, fs::copy_options::overwrite_existing);
  const std::string registry = folder + "/registry.reg";
  {
    std::ofstream out(registry, std::ios::binary | std::ios::trunc);
    // The Path value written is the work folder followed by a slash.
    out << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\Sterova.exe]\n"
        << "\"Path\"=\"" << folder << "/\"\n";
    if (!out) throw std::runtime_error("cannot write " + registry);
  }
  std::map<std::string, std::string> vars;
  for (const std::string& entry : CurrentEnvironment()) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The map merges the inherited environment with these three overrides, each replacing an
  // inherited value of the same name.
  vars["GRAVIX_REGISTRY"] = registry;
  vars["GRAVIX_EVENT_LOG"] = folder + "/events.log";
  vars["GRAVIX_SCM_ROOT"] = folder + "/scm";
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);

  pid_ = Spawn({program}, env, folder + "/server-stdout.txt");
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    int wait_status = 0;
    // An early exit is reaped here and pid_ cleared. The constructor then throws, so the
    // destructor does not run and each failure path cleans up itself.
    if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("gravixsrv exited at start with status " +
                               std::to_string(StatusOf(wait_status)) + "; see " + folder);
    }
    // Polled every 20 ms for up to 60 seconds.
    if (PortAccepts(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // On timeout the server is killed and reaped before throwing.
  pid_ = -1;
  throw std::runtime_error("gravixsrv does not listen on port " + std::to_string(port));
}

BenchServer::~BenchServer() {
  // A pid_ of -1 means there is no process to stop.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // Gives the server up to 20 seconds to exit after SIGTERM before it is killed.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace gravix::bench
