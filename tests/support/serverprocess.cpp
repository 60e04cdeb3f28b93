/*
 * Starts gravixsrv as a child process for end-to-end tests and tracks it until it exits. The
 * constructor copies the program into the test folder and writes the registry file. It then builds
 * the child's environment and argument vector, spawns the child with standard output and error
 * sent to files in that folder, and polls standard error for the listening line. Reap is the one
 * place that stores the child's status in exitStatus_. Running, WaitForExit, Signal, Stop and the
 * destructor all go through it, so a reaped child is never signalled again. FindFreePort keeps a
 * process-wide history of the ports it handed out, guarded by a mutex.
 */
#include "tests/support/serverprocess.h"

#include "platform/posix/programfolder.h"
#include "tests/support/unprivilegeduser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gravix::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes. A missing file gives an empty string, not an error, so polling a
// log the child has not created yet simply finds nothing.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Escapes a text for a quoted value of the registry file.
std::string RegistryQuote(const std::string& text) {
  // Puts a backslash before each backslash and double quote and changes nothing else, e.g. a"b
  // becomes "a\"b" with the outer quotes added.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Maps a wait status to a shell-style code: exit code 3 gives 3, and death by signal 15 gives 128
// + 15 = 143. Any other status gives -1.
int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

namespace {

// One free port as the kernel picks it for a bind to port 0.
int PortTheKernelPicks() {
  // A dual-stack socket on [::]:0 gets a port that no IPv4 and no IPv6
  // socket holds: the server listens on both families by default, and an
  // IPv6 client's own port would keep its IPv6 listener out. Without IPv6,
  // an IPv4 socket on 0.0.0.0:0.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The storage fits either address family, so the same buffer serves both bind and getsockname.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (fd >= 0) {
    // With IPV6_V6ONLY off the socket is dual-stack, so the kernel only picks a port that is free
    // for IPv4 as well.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_any;
    length = sizeof *address;
  } else {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof *address;
  }
  // Binding to port 0 lets the kernel choose the port. getsockname then writes the chosen address
  // back into the same storage and updates length.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    // errno is copied before close, because close may change it.
    const std::string error = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot find a free port: " + error);
  }
  ::close(fd);
  // The family that getsockname reported decides which port field is read.
  return storage.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

int FindFreePort() {
  // Released at once, a port may come back from the next call: a test that
  // asks for two ports (a plain and a TLS one, say) must get two.
  static std::mutex mutex;
  // The history is shared by every caller in the process, and the mutex serialises it.
  static std::deque<int> recent;
  std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0;; ++attempt) {
    const int port = PortTheKernelPicks();
    // A port handed out recently is skipped for up to 20 retries. On attempt 20 whatever the
    // kernel returns is accepted, even a repeat.
    if (attempt < 20 && std::find(recent.begin(), recent.end(), port) != recent.end()) continue;
    recent.push_back(port);
    // Only the last 64 ports are remembered, and the oldest is dropped first.
    if (recent.size() > 64) recent.pop_front();
    return port;
  }
}

ServerOptions DefaultOptions(const std::string& folder, int port) {
  ServerOptions options;
  options.folder = folder;
  options.port = port;
  return options;
}

ServerProcess::ServerProcess(const std::string& folder, int port)
    : ServerProcess(DefaultOptions(folder, port)) {}

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {
  namespace fs = std::filesystem;
  // The copy's path inside the test folder is also argv[0], or the argument after "--" when
  // prlimit is used.
  const std::string program = options_.folder + "/gravixsrv";
  // Test programs are built into the same bin folder as gravixsrv.
  fs::copy_file(gravix::ProgramFolder() + "gravixsrv", program,
                fs::copy_options::overwrite_existing);

  const std::string registry = options_.folder + "/registry.reg";
  // With noRegistryFile no file is written, but GRAVIX_REGISTRY below still points at this path.
  // The lab path defaults to the folder followed by "/".
  if (!options_.noRegistryFile) {
    const std::string labPath = options_.labPath.value_or(options_.folder + "/");
    std::ofstream out(registry, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\Sterova.exe]\n"
        << "\"Path\"=" << RegistryQuote(labPath) << "\n";
    // The stream's error state is sticky, so one check after all the insertions catches a failure
    // in any of them.
    if (!out) throw std::runtime_error("cannot write " + registry);
  }

  // Copies this process's environment into a sorted map, so the assignments below replace
  // inherited values instead of adding a second entry. Entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["GRAVIX_REGISTRY"] = registry;
  env["GRAVIX_EVENT_LOG"] = EventLogPath();
  env["GRAVIX_SCM_ROOT"] = options_.folder + "/scm";
  // The daemon settings file of the machine is not the test's.
  env["GRAVIX_CONFIG"] = options_.folder + "/gravix.conf";
  // Test-supplied variables are applied last, so they override even the four GRAVIX_ ones set
  // above.
  for (const auto& [name, value] : options_.env) env[name] = value;

  // envStrings owns the characters that envp points into, so it must stay alive until posix_spawn
  // returns.
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings;
  // With a limit of 64, for example, the command becomes "/usr/bin/prlimit --nofile=64:64 --
  // <program> <args>", which sets both the soft and the hard limit. The first argument, and so the
  // program spawned, is then prlimit.
  if (options_.openFileLimit) {
    const std::string limit = std::to_string(*options_.openFileLimit);
    argStrings = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"};
  }
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = options_.folder + "/stdout.txt";
  const std::string err = options_.folder + "/stderr.txt";
  // Standard input reads /dev/null. Standard output and error are truncated files in the folder,
  // which StdoutText and StderrText read and the start-up wait polls.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The UnprivilegedUser object lives only around the spawn and is released right after it. On
  // failure the file actions are destroyed before throwing.
  std::optional<UnprivilegedUser> nobody;
  if (options_.unprivileged) {
    nobody.emplace();
    if (!nobody->ok()) {
      posix_spawn_file_actions_destroy(&actions);
      throw std::runtime_error(nobody->error());
    }
  }
  // The child keeps the identity it is spawned with; exec drops the saved
  // root user id.
  const int rc =
      posix_spawn(&pid_, argStrings.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  nobody.reset();
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  if (!options_.waitForPort) return;
  // The line gravixsrv writes on standard error once it listens.
  const std::string listening = "listening on port " + std::to_string(options_.port) + ",";
  const Clock::time_point deadline = Clock::now() + options_.startLimit;
  while (Clock::now() < deadline) {
    // An exit before the listening line is not an error here. The status stays in exitStatus_ for
    // the test to check.
    if (Reap(false)) return;  // exited: the test looks at the status
    if (StderrText().find(listening) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("gravixsrv neither listened on port " + std::to_string(options_.port) +
                           " nor exited in time; stderr: " + StderrText());
}

ServerProcess::~ServerProcess() {
  // Only a child that was started and not yet reaped is stopped. Stop's SIGKILL path ends with a
  // blocking wait, so no zombie is left behind.
  if (pid_ > 0 && !exitStatus_) Stop(std::chrono::milliseconds(20000));
}

// Returns true once a status has been collected, whether by this call or an earlier one. Without
// blocking, a child that still runs makes waitpid return 0, so the result is false. An interrupted
// waitpid is retried.
bool ServerProcess::Reap(bool block) {
  if (pid_ <= 0 || exitStatus_) return exitStatus_.has_value();
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    exitStatus_ = StatusOf(status);
    return true;
  }
  return false;
}

bool ServerProcess::Running() { return pid_ > 0 && !Reap(false); }

// Polls every 10 ms. A limit of zero still checks once before giving up.
std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!Reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitStatus_;
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0 && !Reap(false)) ::kill(pid_, signal);
}

// After SIGKILL the blocking Reap fills exitStatus_, but nullopt is still returned to show that
// SIGTERM alone did not end the child.
std::optional<int> ServerProcess::Stop(std::chrono::milliseconds limit) {
  Signal(SIGTERM);
  if (std::optional<int> status = WaitForExit(limit)) return status;
  Signal(SIGKILL);
  Reap(true);
  return std::nullopt;
}

std::string ServerProcess::EventLogText() const { return ReadFileText(EventLogPath()); }

// Rereads the whole log on each 20 ms poll. The text is searched in the full contents, so it may
// span several lines.
bool ServerProcess::WaitForEventLog(const std::string& text,
                                    std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (EventLogText().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ServerProcess::DebugLogText() const {
  return ReadFileText(options_.folder + "/GravixDebug.txt");
}

std::string ServerProcess::StdoutText() const {
  return ReadFileText(options_.folder + "/stdout.txt");
}

std::string ServerProcess::StderrText() const {
  return ReadFileText(options_.folder + "/stderr.txt");
}

}  // namespace gravix::test
