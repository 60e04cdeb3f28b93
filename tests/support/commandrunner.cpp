/*
 * Starts a program with posix_spawn in a process group of its own, feeds it optional input and
 * collects its stdout and stderr through pipes, all under one time limit. RunCommand picks the
 * program through PATH from the given or default environment and builds argv and envp. It then
 * polls the pipes until both outputs close or the deadline passes, and on timeout it kills the
 * whole group. Last, it reaps the program under the same deadline and turns the wait status into
 * an exit code; Describe formats a result for failure messages.
 */
#include "tests/support/commandrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

namespace {

using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec, so only the copies placed on 0, 1 and 2 reach the program; a stray
// write end left open in the child would keep its own output pipe from ever reading end-of-file.
void MakePipe(UniqueFd& read, UniqueFd& write) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  read.Reset(fds[0]);
  write.Reset(fds[1]);
}

// The program file for `name`: itself when it holds a '/', else the first
// executable file of that name in the colon-separated `path`.
std::string FindProgram(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  // The `<=` also visits the empty piece after a trailing colon: with path "/usr/bin:",
  // "/usr/bin/name" is tried, then "./name".
  while (start <= path.size()) {
    const std::size_t end = path.find(':', start);
    const std::string folder =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw std::runtime_error("no program " + name + " in " + path);
}

}  // namespace

std::string CommandResult::Describe() const {
  std::ostringstream text;
  text << (timedOut ? "timed out, " : "") << "exit " << exitCode << "\n--- stdout:\n"
       << out << "--- stderr:\n"
       << err;
  return text.str();
}

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  if (argv.empty()) throw std::runtime_error("RunCommand: no program");
  std::map<std::string, std::string> env = options.env;
  // An empty map means "use the default", so a caller cannot ask for a truly empty environment.
  if (env.empty()) {
    env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
           {"LANG", "C.UTF-8"}};
  }
  // The program is looked up in the child's PATH, not the test process's, with a fallback when a
  // given environment has no PATH.
  const std::string program =
      FindProgram(argv[0], env.count("PATH") != 0 ? env.at("PATH") : "/usr/bin:/bin");

  std::vector<char*> args;
  // The pointers borrow from `argv` and `envText`, which must stay alive until posix_spawn
  // returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  MakePipe(inRead, inWrite);
  MakePipe(outRead, outWrite);
  MakePipe(errRead, errWrite);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  // A process group of its own, so that the time limit ends the program's
  // children too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, so `kill(-pid, ...)` reaches the program and every
  // descendant that stays in its group.
  posix_spawnattr_setpgroup(&attributes, 0);
  const auto started = Clock::now();
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  // Closing the parent's copies of the child's ends lets the reads see end-of-file once the
  // program and its children close theirs.
  inRead.Reset();
  outWrite.Reset();
  errWrite.Reset();
  // With no input, stdin is closed at once, so the program reads end-of-file instead of waiting.
  if (options.input.empty()) inWrite.Reset();
  // Non-blocking, so a write larger than the pipe's free space returns short instead of stalling
  // past the deadline.
  if (inWrite.get() >= 0) fcntl(inWrite.get(), F_SETFL, fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);

  // Input is fed and both outputs drained together, so that no full pipe
  // can stall the program.
  CommandResult result;
  const auto deadline = started + options.limit;
  std::size_t written = 0;
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[3] = {
      {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
  // A closed stdin is marked -1, which poll skips, so only the two outputs decide when the loop
  // ends.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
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
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          (fds[2].revents & POLLOUT) != 0
              ? write(fds[2].fd, options.input.data() + written, options.input.size() - written)
              : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // Stdin is closed once all input is written or the write fails for good, so the program then
      // sees end-of-file.
      if (n < 0 ? errno != EAGAIN && errno != EINTR : written == options.input.size()) {
        fds[2].fd = -1;
        inWrite.Reset();
      }
    }
  }
  // The outputs can close before the program ends (it closed them, or a
  // child holds them no more): the time limit still applies to the wait.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(5000);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // A program ended by a signal reports 128 plus the signal, as a shell does: a timeout's SIGKILL
  // (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace gravix::test
