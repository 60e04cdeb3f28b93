/*
 * Drives the gravix-labdb tool for tests. RunLabDb spawns it with standard input from /dev/null
 * and its output and error on two pipes, drains both, then reaps it. MakeLabDatabase runs its
 * create command and reports a failed run to gtest. ExperimentPassword reads a stored password
 * from the database file and decrypts it.
 */
#include "tests/support/labdb.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "platform/posix/programfolder.h"
#include "platform/posix/uniquefd.h"
#include "tests/support/dbpeek.h"

extern char** environ;

namespace gravix::test {

namespace {

// Both ends carry O_CLOEXEC so the parent's copies never leak into the child; dup2 gives the child
// its own copies on 1 and 2 without that flag.
void MakePipe(UniqueFd& read, UniqueFd& write) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  read.Reset(fds[0]);
  write.Reset(fds[1]);
}

}  // namespace

LabDbResult RunLabDb(const std::vector<std::string>& args) {
  const std::string program = gravix::ProgramFolder() + "gravix-labdb";
  // argv points into program and args without copying, so both must outlive posix_spawn; the list
  // ends with nullptr as exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  UniqueFd outRead, outWrite, errRead, errWrite;
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  // The parent's write ends must close here, or read would never see end of file and the drain
  // loop would wait forever after the child exits.
  outWrite.Reset();
  errWrite.Reset();

  // Both pipes are drained together so that a full pipe cannot stall the child.
  LabDbResult result;
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores a negative descriptor, so a finished pipe drops out; open reaches zero once
        // each pipe has hit end of file or a read error.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 reports 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string MakeLabDatabase(const std::string& folder, std::vector<std::string> extraArgs) {
  std::vector<std::string> args = {"create", folder};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const LabDbResult result = RunLabDb(args);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "gravix-labdb create " << folder << " exited with " << result.exitCode << ": "
                  << result.err;
  }
  return folder + "/Vennor.sqb";
}

std::string ExperimentPassword(const std::string& path, const std::string& id) {
  // The id goes in as a literal with its quotes doubled.
  std::string quoted;
  // For example, the id o'k becomes o''k and stays one literal in the query.
  for (char c : id) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  const std::optional<std::string> stored =
      PeekValue(path, "select password from xppw_tbl where experimentid = '" + quoted + "'");
  if (!stored) throw std::runtime_error("no password stored for experiment " + id);
  Blowfish cipher;
  cipher.GenerateKey(JoinExperimentPassphrase());
  return cipher.DecryptString(*stored);
}

}  // namespace gravix::test
