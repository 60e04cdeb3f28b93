#include "tests/support/bootedsystemd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace gravix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kNsenter[] = "/usr/bin/nsenter";

// Mounts the overlay ($1 upper, $2 work, $3 merged) with the machine's own
// /proc, /tmp and /run, puts the console file $4 over its /dev/console (so
// the boot messages land there and not on the host's console), and becomes
// systemd inside it. /tmp and /run must be the machine's own: systemd empties
// /tmp at boot.
constexpr char kBootScript[] =
    "mount -t overlay overlay -o \"lowerdir=/,upperdir=$1,workdir=$2\" \"$3\"\n"
    "mount -t proc proc \"$3/proc\"\n"
    "mount --rbind /sys \"$3/sys\"\n"
    "mount --rbind /dev \"$3/dev\"\n"
    "mount --bind \"$4\" \"$3/dev/console\"\n"
    "mount -t tmpfs tmpfs \"$3/tmp\"\n"
    "mount -t tmpfs tmpfs \"$3/run\"\n"
    "exec chroot \"$3\" /usr/bin/env container=other /lib/systemd/systemd --system "
    "--log-target=console\n";

// The same mounts, for the availability probe, without booting anything.
constexpr char kProbeScript[] =
    "mount -t overlay overlay -o \"lowerdir=/,upperdir=$1,workdir=$2\" \"$3\"\n"
    "mount -t proc proc \"$3/proc\"\n"
    "mount -t tmpfs tmpfs \"$3/tmp\"\n"
    "mount -t tmpfs tmpfs \"$3/run\"\n"
    "test -x \"$3/lib/systemd/systemd\"\n";

// Units that no image enables but that a container boot starts by itself.
constexpr const char* kAlwaysMasked[] = {"console-getty.service"};

bool Executable(const char* path) { return access(path, X_OK) == 0; }

std::string FirstLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

void MakeFolders(const std::string& folder) {
  for (const char* sub : {"upper", "work", "merged"})
    fs::create_directories(fs::path(folder) / sub);
}

// The child of unshare: the process that becomes systemd. Empty while unshare
// has not forked yet.
std::optional<pid_t> ChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  if (children >> child && child > 0) return child;
  return std::nullopt;
}

// True once `pid`, a child of this process, has ended (and reaps it).
bool Reaped(pid_t pid) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

std::string BootedSystemd::Unavailable(const std::string& folder) {
  static const std::string reason = [&folder]() -> std::string {
    if (geteuid() != 0) return "needs root (private namespaces, an overlay mount and a chroot)";
    for (const char* program : {kUnshare, kNsenter, "/lib/systemd/systemd", "/usr/bin/systemctl"}) {
      if (!Executable(program)) return std::string("no ") + program;
    }
    const std::string probe = folder + "/probe";
    std::error_code ignored;
    fs::remove_all(probe, ignored);
    CommandResult result;
    try {
      MakeFolders(probe);
      result = RunCommand(
          {kUnshare, "--mount", "--pid", "--fork", "--propagation", "private", "/bin/sh", "-ec",
           kProbeScript, "sh", probe + "/upper", probe + "/work", probe + "/merged"},
          Within(std::chrono::seconds(30)));
    } catch (const std::exception& e) {
      result.err = e.what();
    }
    fs::remove_all(probe, ignored);
    if (result.exitCode != 0) {
      return "cannot make private namespaces with an overlay of / here: " +
             FirstLine(Trim(result.err));
    }
    return "";
  }();
  return reason;
}

BootedSystemd::BootedSystemd(std::string folder) : folder_(std::move(folder)) {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  MakeFolders(folder_);
  // The form the kernel shows for the machine's root (see InsideMachine).
  folder_ = fs::canonical(folder_).string();
}

bool BootedSystemd::InsideMachine(pid_t pid) const {
  std::error_code error;
  const fs::path root = fs::read_symlink("/proc/" + std::to_string(pid) + "/root", error);
  return !error && root == fs::path(folder_) / "merged";
}

BootedSystemd::~BootedSystemd() {
  PowerOff();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void BootedSystemd::MaskHostUnits() const {
  const fs::path units = fs::path(folder_) / "upper/etc/systemd/system";
  fs::create_directories(units);
  std::vector<std::string> names(std::begin(kAlwaysMasked), std::end(kAlwaysMasked));
  std::error_code error;
  for (const fs::directory_entry& wants : fs::directory_iterator("/etc/systemd/system", error)) {
    const std::string folderName = wants.path().filename().string();
    if (!folderName.ends_with(".wants") && !folderName.ends_with(".requires")) continue;
    for (const fs::directory_entry& unit : fs::directory_iterator(wants.path(), error)) {
      const std::string name = unit.path().filename().string();
      // Targets only group units; what they pull in is masked one by one.
      if (name.ends_with(".target")) continue;
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    const fs::path mask = units / name;
    if (fs::is_symlink(mask, error)) continue;
    fs::create_symlink("/dev/null", mask, error);
  }
}

void BootedSystemd::Boot(std::chrono::milliseconds limit) {
  if (booted()) throw std::logic_error("BootedSystemd::Boot: already booted");
  MakeFolders(folder_);
  MaskHostUnits();
  const std::string console = folder_ + "/console.log";
  { std::ofstream(console, std::ios::app) << "=== boot ===\n"; }

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // unshare dies with the test process, and its child (systemd) with it
    // (--kill-child): a test killed at its time limit leaves no machine.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(console.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    const std::string upper = folder_ + "/upper", work = folder_ + "/work",
                      merged = folder_ + "/merged";
    execl(kUnshare, kUnshare, "--mount", "--pid", "--fork", "--kill-child=SIGKILL", "--propagation",
          "private", "/bin/sh", "-ec", kBootScript, "sh", upper.c_str(), work.c_str(),
          merged.c_str(), console.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  unsharePid_ = pid;

  const auto deadline = Clock::now() + limit;
  std::string lastState;
  try {
    while (systemdPid_ <= 0) {
      if (Reaped(unsharePid_)) {
        unsharePid_ = -1;
        throw std::runtime_error("the namespace ended before systemd started");
      }
      // Until the child has become systemd inside the overlay, its root is
      // a copy of the host's: nothing may run there (on a host that runs
      // systemd itself, systemctl would reach the host's).
      const std::optional<pid_t> child = ChildOf(unsharePid_);
      if (child && InsideMachine(*child)) {
        systemdPid_ = *child;
        break;
      }
      if (Clock::now() >= deadline)
        throw std::runtime_error("the namespace's first process never entered the overlay");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;) {
      if (Reaped(unsharePid_)) {
        unsharePid_ = -1;
        systemdPid_ = -1;
        throw std::runtime_error("systemd ended while booting");
      }
      // Until systemd is up, systemctl finds no manager to ask yet.
      const CommandResult state =
          Run({"systemctl", "is-system-running"}, Within(std::chrono::seconds(10)));
      lastState = Trim(state.out);
      if (lastState == "running" || lastState == "degraded") {
        // Container images forbid maintainer scripts to start or stop
        // services (policy-rc.d exiting 101); a real machine has no such
        // file, and dpkg's scripts must act here as they would there.
        Run({"rm", "-f", "/usr/sbin/policy-rc.d"});
        return;
      }
      if (Clock::now() >= deadline) {
        throw std::runtime_error(
            "systemd did not reach running or degraded (last state: " + lastState + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception& e) {
    Kill();
    throw std::runtime_error(std::string("booting systemd in ") + folder_ + ": " + e.what() +
                             "\nconsole:\n" + ConsoleTail());
  }
}

bool BootedSystemd::PowerOff(std::chrono::milliseconds limit) {
  if (unsharePid_ <= 0) return true;
  // The call itself may be cut off as the namespace ends; what counts is
  // whether the namespace ends.
  try {
    Run({"systemctl", "poweroff"}, Within(std::chrono::seconds(10)));
  } catch (const std::exception&) {
  }
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (Reaped(unsharePid_)) {
      unsharePid_ = -1;
      systemdPid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  return false;
}

void BootedSystemd::Kill() {
  // Killing the namespace's first process kills every process in it; the
  // namespace and its mounts go with the last of them.
  if (systemdPid_ > 0) kill(systemdPid_, SIGKILL);
  if (unsharePid_ > 0) {
    kill(unsharePid_, SIGKILL);
    int status = 0;
    while (waitpid(unsharePid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  unsharePid_ = -1;
  systemdPid_ = -1;
}

CommandResult BootedSystemd::Run(const std::vector<std::string>& argv,
                                 const CommandOptions& options) const {
  if (systemdPid_ <= 0) throw std::logic_error("BootedSystemd::Run: not booted");
  if (!InsideMachine(systemdPid_))
    throw std::logic_error("BootedSystemd::Run: the machine's root is gone");
  std::vector<std::string> command = {kNsenter,  "--target", std::to_string(systemdPid_),
                                      "--mount", "--pid",    "--root",
                                      "--wd",    "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunCommand(command, options);
}

CommandResult BootedSystemd::RunAs(const std::string& user, const std::vector<std::string>& argv,
                                   const CommandOptions& options) const {
  std::vector<std::string> command = {"setpriv", "--reuid=" + user, "--regid=" + user,
                                      "--clear-groups", "--"};
  // A user without a group of its own name (nobody: nogroup) gets its
  // primary group from the user database inside the machine.
  const CommandResult group = Run({"id", "-gn", user});
  if (group.exitCode == 0) command[2] = "--regid=" + Trim(group.out);
  command.insert(command.end(), argv.begin(), argv.end());
  return Run(command, options);
}

std::string BootedSystemd::HostPath(const std::string& inside) const {
  if (systemdPid_ <= 0 || !InsideMachine(systemdPid_))
    throw std::logic_error("BootedSystemd::HostPath: not booted");
  return "/proc/" + std::to_string(systemdPid_) + "/root" + (inside.starts_with('/') ? "" : "/") +
         inside;
}

std::string BootedSystemd::ConsoleTail(std::size_t lines) const {
  std::ifstream console(folder_ + "/console.log");
  std::deque<std::string> tail;
  std::string line;
  while (std::getline(console, line)) {
    tail.push_back(line);
    if (tail.size() > lines) tail.pop_front();
  }
  std::ostringstream text;
  for (const std::string& kept : tail) text << kept << '\n';
  return text.str();
}

}  // namespace gravix::test
