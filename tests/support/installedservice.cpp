/*
 * RunProgram starts a program through posix_spawn with stdin from /dev/null and both outputs
 * appended to a log file, then waits for it. The constructor builds the lab database, copies the
 * server, writes the registry file, sets the variables and runs the install in that order. The
 * destructor relies on the service status file to find any process left running. ProcessGone
 * checks kill(pid, 0) first, then /proc, and counts a zombie as gone.
 */
#include "tests/support/installedservice.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/posix/programfolder.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"

extern char** environ;

namespace gravix::test {
namespace {

using gravix::test::ReadFile;

// Runs `argv` with this process's environment, output into `log`; its exit
// code, or 128 plus the signal.
int RunProgram(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Descriptor 1 is opened first and then duplicated onto 2, so error output lands in the same
  // log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool ProcessGone(pid_t pid) {
  if (pid <= 0) return true;
  // Signal 0 only tests whether the process exists. ESRCH means it does not; any other failure,
  // such as EPERM, falls through to /proc.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the last ')' and one space, because the command name inside the
  // parentheses may itself hold ')' or spaces. For "123 (gravixsrv) Z ..." the letter is Z. An
  // unreadable file is empty, so it counts as gone.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

InstalledService::InstalledService(int port) : port_(port) {
  const std::string folder = dir_.path();
  const LabDbResult made = RunLabDb({"create", folder, "--port", std::to_string(port)});
  if (made.exitCode != 0) throw std::runtime_error("gravix-labdb create failed: " + made.err);
  // The install registers this copy in the temporary folder, not the build's own binary.
  std::filesystem::copy_file(ProgramFolder() + "gravixsrv", binary(),
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::ofstream out(folder + "/registry.reg", std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\Sterova.exe]\n"
        << "\"Path\"=\"" << folder << "/\"\n";
    // The stream state is checked inside the block, before the file is closed.
    if (!out) throw std::runtime_error("cannot write the registry file");
  }
  env_.push_back(std::make_unique<ScopedEnv>("GRAVIX_REGISTRY", folder + "/registry.reg"));
  env_.push_back(std::make_unique<ScopedEnv>("GRAVIX_EVENT_LOG", folder + "/events.log"));
  // The variables are set before the install, so the spawned program inherits them through
  // environ.
  env_.push_back(std::make_unique<ScopedEnv>("GRAVIX_SCM_ROOT", scmFolder()));
  const std::string log = folder + "/install.txt";
  const int code = RunProgram({binary(), "--install", "--silent"}, log);
  if (code != 0) {
    throw std::runtime_error("gravixsrv --install exited " + std::to_string(code) + ": " +
                             ReadFile(log));
  }
}

InstalledService::~InstalledService() {
  const pid_t pid = RecordedPid();
  // RecordedPid gives 0 when no status record names a process.
  if (pid > 0 && !ProcessGone(pid)) {
    ::kill(pid, SIGKILL);
    // Waits up to WaitFor's default of 30 s for the killed process to be gone.
    WaitFor([pid] { return ProcessGone(pid); });
  }
}

pid_t InstalledService::RecordedPid() const {
  std::istringstream lines(ReadFile(scmFolder() + "/gravix.status"));
  std::string line;
  while (std::getline(lines, line)) {
    // The first line starting with "pid=" wins; atol turns a non-number into 0.
    if (line.rfind("pid=", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 4));
  }
  return 0;
}

std::string InstalledService::EventLogText() const { return ReadFile(folder() + "/events.log"); }

}  // namespace gravix::test
