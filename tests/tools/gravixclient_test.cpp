// gravix-client as a program: its output in every format, its exit
// statuses and its messages, against the real gravixsrv.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/versionmarker.h"
#include "tests/client/labserver.h"
#include "tests/client/scriptedpeer.h"
#include "tests/support/filetext.h"
#include "tests/support/ipv6loopback.h"
#include "tests/support/tempdir.h"

// ClientEnvironment reads this process's environment through this pointer. It is declared here
// because the standard headers need not declare it.
extern char** environ;

namespace gravix {
namespace {

using test::ExperimentPasswordOf;
using test::LabServer;

// Holds the result of one run of gravix-client. `out` and `err` hold the whole contents of the
// files that took standard output and standard error. Encoding a signal as 128 + its number keeps
// a killed run apart from the exit codes 0 to 5 that the tests expect. SIGKILL, for example, gives
// 137.
struct ClientRun {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

using gravix::test::ReadFile;

// The environment of this process for one run of gravix-client: without
// the variables that would steer it from outside the test (GRAVIX_HOST,
// GRAVIX_PORT, GRAVIX_PASSFILE), with HOME set to `home` (a folder of the
// run's own, so that no password file is found by default), then changed by
// `env` (a value of "\x01" removes the variable).
std::vector<std::string> ClientEnvironment(const std::string& home,
                                           const std::map<std::string, std::string>& env) {
  // A map makes each name appear once and emits the final list in name order. Because each
  // assignment replaces the old value, a later entry with the same name wins.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::size_t eq = entry.find('=');
    // Entries without '=' are skipped. Only the first '=' splits, so a value may itself contain
    // '='.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The steering variables are erased before HOME and `env` are applied, so a case can still set
  // any of them through `env`.
  for (const char* name : {"GRAVIX_HOST", "GRAVIX_PORT", "GRAVIX_PASSFILE"}) vars.erase(name);
  // HOME is set before `env` is applied, so a case may point HOME at a folder of its own. The
  // "~/.gravixpass by default" case does this.
  vars["HOME"] = home;
  for (const auto& [name, value] : env) {
    // The "\x01" marker removes a variable. Any other value, an empty one included, is set exactly
    // as given.
    if (value == "\x01") {
      vars.erase(name);
    } else {
      vars[name] = value;
    }
  }
  // The caller turns these strings into an envp array of pointers into them. This vector must
  // therefore outlive the posix_spawn call.
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  return env_strings;
}

// Runs gravix-client with `args`, standard input from `input`, and the
// environment of ClientEnvironment. Standard input, output and error are
// files, never a terminal; standard output is `stdout_file` when given (such
// as /dev/full). Kills the program when it runs longer than a generous limit.
ClientRun RunClient(const std::vector<std::string>& args, const std::string& input = "",
                    const std::map<std::string, std::string>& env = {{"GRAVIX_PASSWORD",
                                                                      "ravenbox"}},
                    const std::string& stdout_file = "") {
  // The folder holds the input and error files, and the output file unless `stdout_file` is given.
  // It is also the run's HOME. It is removed when the function returns, after both files have been
  // read back.
  test::TempDir io;
  const std::string in_path = io.path() + "/in",
                    out_path = stdout_file.empty() ? io.path() + "/out" : stdout_file,
                    err_path = io.path() + "/err";
  // The temporary stream is flushed and closed at the end of this statement, before the spawn, so
  // the child reads the whole input. An empty `input` makes the child see end of file at once.
  std::ofstream(in_path, std::ios::binary) << input;

  std::vector<std::string> env_strings = ClientEnvironment(io.path(), env);
  std::vector<char*> envp;
  // The char pointers point into env_strings. That vector stays alive until posix_spawn has copied
  // the environment.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // GRAVIX_BIN_DIR comes from the build. posix_spawn does not search PATH, so the program is named
  // by its full path.
  const std::string program = std::string(GRAVIX_BIN_DIR) + "/gravix-client";
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child before exec. They open the three files on descriptors 0, 1
  // and 2, so none of them is ever a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  // O_CREAT | O_TRUNC create a fresh file with mode 0600. For a device such as /dev/full, nothing
  // is created and the open simply succeeds.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  // posix_spawn returns an error number directly rather than setting errno. A nonzero value means
  // the child could not be started.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The file actions are destroyed whether or not the spawn worked, so they never leak.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  ClientRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int wait_status = 0;
  // The child is polled every 10 ms rather than waited on with a blocking call. This lets the 120
  // s deadline be enforced.
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // After SIGKILL, the blocking waitpid reaps the child so that wait_status holds its signal.
      // ADD_FAILURE marks the test failed, but the partial run is still returned and checked.
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << "gravix-client did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Examples: a normal exit with 3 gives 3, and a run killed on timeout gives 128 + 9 = 137.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // When output went to a named file such as /dev/full, it is not read back and `out` stays empty.
  if (stdout_file.empty()) run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

// True when the kernel lists an established TCP connection whose local
// port is `port` (the server's end of a client connection).
bool HasEstablishedConnection(int port) {
  // /proc writes ports as four uppercase hex digits after the address. Port 8080, for example,
  // becomes ":1F90", which with its NUL needs 6 of the 8 bytes.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  // Both tables are read because the server may have accepted the client over IPv4 or IPv6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table is a column header, so it is skipped before the rows are
    // parsed.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // Only the first four columns are needed: the slot, the local address, the remote address
      // and the state.
      fields >> slot >> local >> remote >> state;
      // State "01" is an established connection in the kernel's numbering. Only the last five
      // characters of the local "ADDRESS:PORT" are compared. The client's own end has an ephemeral
      // local port, so it normally does not match.
      if (state == "01" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Runs gravix-client with a pseudo-terminal as standard input (output and
// error go to files) and without GRAVIX_PASSWORD, in the environment of
// ClientEnvironment changed by `env`. Each of `typed` is typed as a line
// once the program has turned echo off, the way a person answers a password
// prompt. `echoed` receives what the terminal showed.
ClientRun RunClientOnTerminal(const std::vector<std::string>& args,
                              const std::vector<std::string>& typed, std::string& echoed,
                              const std::map<std::string, std::string>& env = {}) {
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
  // O_CLOEXEC keeps the master descriptor out of the spawned client.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before the slave side can be opened by name.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // ptsname returns a static buffer, so its text is copied into a string at once.
  const std::string slave = ptsname(master);
  test::TempDir io;
  const std::string out_path = io.path() + "/out", err_path = io.path() + "/err";
  const std::string program = std::string(GRAVIX_BIN_DIR) + "/gravix-client";
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GRAVIX_PASSWORD is removed by default so that the client must look elsewhere or prompt. A
  // case's `env` may still put it back. No default password is added here, unlike RunClient.
  std::map<std::string, std::string> vars{{"GRAVIX_PASSWORD", "\x01"}};
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> env_strings = ClientEnvironment(io.path(), vars);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The slave is opened read-write as standard input only. Prompts go to the error file, while the
  // terminal carries the typed lines and any echo.
  posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(master);
    throw std::runtime_error("cannot start " + program);
  }

  // One 60 s deadline covers both the waiting for prompts and the waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Line i is typed once the i-th prompt is on standard error and echo is
  // off: the prompt is written before echo goes off, so the off state seen
  // then belongs to that prompt.
  auto prompted = [&](std::size_t prompts) {
    // Each pass rereads the whole error file, counts the prompts in it, and reads the terminal's
    // mode through the master. It returns false only when the deadline passes.
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string err = ReadFile(err_path);
      std::size_t seen = 0;
      // "password: " matches both "Server password: " and "Experiment password: ". Starting each
      // search at at + 1 counts every occurrence, so the second typed line waits for two prompts.
      for (std::size_t at = err.find("password: "); at != std::string::npos;
           at = err.find("password: ", at + 1)) {
        ++seen;
      }
      termios mode{};
      // Echo must also be off. A line typed while echo is still on would show on the terminal and
      // break the check on `echoed`.
      if (seen >= prompts && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    // EXPECT rather than ASSERT is used here. A missing prompt is reported, but the line is still
    // typed and the child is still reaped.
    EXPECT_TRUE(prompted(i + 1)) << "no prompt with echo off for line " << i + 1;
    // The newline ends the line, so a program reading a line from the terminal receives it only at
    // this point.
    const std::string bytes = typed[i] + "\n";
    EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  ClientRun run;
  int wait_status = 0;
  // This is the same polling wait as in RunClient, but it ends at the shared deadline.
  for (;;) {
    if (waitpid(pid, &wait_status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << "gravix-client did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // The master is made non-blocking before draining it. The read loop then ends on end of file, on
  // EAGAIN, or on an error once the slave is gone, and never hangs.
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(master, buffer, sizeof buffer)) > 0)
    echoed.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  // Output and error are read only after the child has ended, so both files are complete.
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

// Builds the text attached to failed expectations, so a mismatch shows the status and both
// streams.
std::string Describe(const ClientRun& run) {
  return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// The whole of standard error when no source of the server password exists. Several cases compare
// against it verbatim.
const std::string kNoPasswordMessage =
    "gravix-client: no server password: set GRAVIX_PASSWORD, write it to the password file "
    "(GRAVIX_PASSFILE, default ~/.gravixpass) or run with standard input on a terminal\n";

// Writes `content` to `path` with the permissions `mode`; returns the path.
std::string WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  // The stream is closed at the end of the statement, before chmod. chmod then sets the exact mode
  // whatever the umask was, for example 0640 for the group case.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
  return path;
}

// The expected warning for a password file that group or others can access. The tests expect it
// only once per run.
std::string AccessWarning(const std::string& path) {
  return "gravix-client: ignoring password file " + path +
         ": group or others have access to it; permissions should be u=rw (0600) or less\n";
}

// Values that each format must quote or escape.
const std::vector<std::string> kOddTable = {
    "create table odd_tbl (oddid integer, label text, value text)",
    "insert into odd_tbl values (1, 'tab', 'a' || char(9) || 'b')",
    "insert into odd_tbl values (2, 'comma', 'x,y')",
    "insert into odd_tbl values (3, 'quotes', 'say \"hi\"')",
    "insert into odd_tbl values (4, 'newline', 'l1' || char(10) || 'l2' || char(13))",
    "insert into odd_tbl values (5, 'null', NULL)",
    "insert into odd_tbl values (6, 'back', 'c:\\d')",
};

// Each test gets its own LabServer and database. The constructor adds odd_tbl before any test body
// runs.
class GravixClientTest : public ::testing::Test {
 protected:
  GravixClientTest() { lab_.Execute(kOddTable); }

  // The options that reach the test's server, then `args`.
  std::vector<std::string> At(std::vector<std::string> args) const {
    // The port goes first so the test's own options follow it. For example, At({"done"}) with port
    // 40123 gives {"--port", "40123", "done"}.
    args.insert(args.begin(), {"--port", std::to_string(lab_.port())});
    return args;
  }

  // The fixture's server, which each TEST_F runs its client against.
  LabServer lab_;
};

TEST_F(GravixClientTest, PrintsEveryFormatWithItsQuoting) {
  const struct {
    const char* format;
    std::string out;
  } cases[] = {
      {"tsv",
       "1\ttab\ta\\tb\n2\tcomma\tx,y\n3\tquotes\tsay \"hi\"\n4\tnewline\tl1\\nl2\\r\n5\tnull\t\n"
       "6\tback\tc:\\\\d\n"},
      {"csv",
       "1,tab,a\tb\r\n2,comma,\"x,y\"\r\n3,quotes,\"say \"\"hi\"\"\"\r\n4,newline,\"l1\nl2\r\"\r\n"
       "5,null,\r\n6,back,c:\\d\r\n"},
      {"json",
       "[\n  [\"1\", \"tab\", \"a\\tb\"],\n  [\"2\", \"comma\", \"x,y\"],\n"
       "  [\"3\", \"quotes\", \"say \\\"hi\\\"\"],\n  [\"4\", \"newline\", \"l1\\nl2\\r\"],\n"
       "  [\"5\", \"null\", \"\"],\n  [\"6\", \"back\", \"c:\\\\d\"]\n]\n"},
      {"table",
       "1  tab      a\\tb\n2  comma    x,y\n3  quotes   say \"hi\"\n4  newline  l1\\nl2\\r\n"
       "5  null     \n6  back     c:\\\\d\n(6 rows)\n"},
  };
  // SCOPED_TRACE tags every failure with the format whose output differed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const ClientRun run = RunClient(At({"--format", c.format, "table", "odd_tbl", "oddid"}));
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // Not a terminal and no --format: TSV.
  EXPECT_EQ(RunClient(At({"table", "odd_tbl", "oddid"})).out, cases[0].out);
}

TEST_F(GravixClientTest, RunsEveryCommand) {
  // The passphrase file ends in CR LF. The secure cases pass only if the client drops that line
  // end before using the passphrase.
  const std::string passphrase_file = lab_.server().folder() + "/measure.key";
  std::ofstream(passphrase_file, std::ios::binary) << test::kMeasurePassphrase << "\r\n";
  // Read with the passphrase, measurement 1 shows its plain value. Measurement 7, read through the
  // unsecured table command, is compared with the raw stored column, whatever its text is.
  const std::string measurement1 = "1\tXP0001\tDEV1\tP\tA1\t7.919\n";
  // Measurement 7 is XP0001's second, on DEV1, side S; unsecured it carries
  // its stored cipher text.
  const std::string measurement7 =
      "7\tXP0001\tDEV1\tS\tA2\t" +
      lab_.Rows("select wellmeasure from xpmeasure_tbl where xpmeasureid = 7").at(0).at(0) + "\n";
  // Each case names a command, its arguments, its standard input and its exact expected output.
  // Every case must exit 0 with nothing on standard error.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  } cases[] = {
      {"summary", {"summary", "XP0001"}, "", "Plate assay of XP0001: operator's notes\n"},
      {"summary of NULL", {"summary", "XP0002"}, "", "\n"},
      {"summary as json",
       {"--format", "json", "summary", "XP0001"},
       "",
       "[\n  [\"Plate assay of XP0001: operator's notes\"]\n]\n"},
      {"summary on a table",
       {"--format", "table", "summary", "XP0001"},
       "",
       "Plate assay of XP0001: operator's notes\n"},
      {"done",
       {"done"},
       "",
       "1\tXP0001\tAssay 1\tdone\tPlate assay of XP0001: operator's notes\tO'Brien\t2026-01-01\n"
       "4\tXP0004\tAssay 4\tdone\tPlate assay of XP0004: operator's notes\tDuarte\t2026-01-04\n"},
      {"experiment",
       {"experiment", "XP0002"},
       "",
       "2\tXP0002\tAssay 2\trunning\t\tLindqvist\t2026-01-02\n"},
      {"unknown experiment", {"experiment", "XP0099"}, "", ""},
      {"unknown experiment as json", {"--format=json", "experiment", "XP0099"}, "", "[]\n"},
      {"secure measurements",
       {"measurements", "XP0001", "DEV1", "P", "--passphrase-file", passphrase_file},
       "",
       measurement1},
      {"table with conditions",
       {"table", "xpmeasure_tbl", "xpmeasureid", "experimentid=XP0001", "deviceid=DEV1",
        "primaryorsecondary=S"},
       "",
       measurement7},
      {"get as given",
       {"get", "DBAPI=OPENCALL1", "TBL=xpstatus_tbl", "COUNTFLD=experimentid", "KEY=status",
        "CONDITION=planned"},
       "",
       "XP0003\tplanned\nXP0006\tplanned\n"},
      {"secure get",
       {"get", "DBAPI=MEASUREMENT_RECORDS", "ID=XP0001", "XTRA1=DEV1", "XTRA2=P", "PW=yes",
        "--passphrase-file", passphrase_file},
       "",
       measurement1},
      {"pass, LF removed", {"pass", "XP0003"}, ExperimentPasswordOf("XP0003") + "\n", ""},
      {"pass, CR LF removed", {"pass", "XP0003"}, ExperimentPasswordOf("XP0003") + "\r\n", ""},
      {"pass without line end", {"pass", "XP0003"}, ExperimentPasswordOf("XP0003"), ""},
      {"put", {"put", "XP0006", "checked,\"ok\""}, "", ""},
  };
  // Cases run in order against one server. The "put" case comes last, and its write is checked
  // after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = RunClient(At(c.args), c.input);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // The status is stored exactly as given on the command line, comma and quotes included.
  EXPECT_EQ(lab_.Rows("select status from xpstatus_tbl where experimentid = 'XP0006'"),
            (std::vector<std::vector<std::string>>{{"checked,\"ok\""}}));
}

TEST_F(GravixClientTest, ExitStatusesAndMessages) {
  const std::string missing_file = lab_.server().folder() + "/no-such-file";
  // In every case standard output must stay empty. 2 marks usage errors, 4 a rejected handshake,
  // and 5 a reply code from the server, with the server's code in the message.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::string> env;
    int status;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"usage: unknown command",
       {"fetch"},
       "",
       {},
       2,
       "gravix-client: unknown command \"fetch\" (see --help)\n"},
      {"usage: operands",
       {"put", "XP0001"},
       "",
       {},
       2,
       "gravix-client: usage: gravix-client [options] put ID STATUS\n"},
      {"usage: blank in a value",
       {"put", "XP0001", "in progress"},
       "",
       {},
       2,
       "gravix-client: \"in progress\": the protocol cannot carry a blank, CR or LF in a value\n"},
      {"usage: no password and no terminal",
       {"done"},
       "",
       {{"GRAVIX_PASSWORD", "\x01"}},
       2,
       kNoPasswordMessage},
      {"usage: passphrase file missing",
       {"measurements", "XP0001", "DEV1", "P", "--passphrase-file", missing_file},
       "",
       {},
       2,
       "gravix-client: cannot read passphrase file " + missing_file + "\n"},
      {"usage: secure get without passphrase",
       {"get", "DBAPI=MEASUREMENT_RECORDS", "ID=XP0001", "XTRA1=DEV1", "XTRA2=P", "PW=YES"},
       "",
       {},
       2,
       "gravix-client: this GET line asks for a secure request (PW=YES): give --passphrase-file\n"},
      {"rejected handshake",
       {"done"},
       "",
       {{"GRAVIX_PASSWORD", "Ravenbox"}},
       4,
       "gravix-client: handshake rejected: -102: the server password was rejected\n"},
      {"empty password rejected",
       {"done"},
       "",
       {{"GRAVIX_PASSWORD", ""}},
       4,
       "gravix-client: handshake rejected: -102: the server password was rejected\n"},
      {"reply code: put",
       {"put", "XP0099", "done"},
       "",
       {},
       5,
       "gravix-client: -201: the database operation failed\n"},
      {"reply code: wrong experiment password",
       {"pass", "XP0001"},
       ExperimentPasswordOf("XP0002") + "\n",
       {},
       5,
       "gravix-client: -102: the password does not match (or is shorter than 32 bytes)\n"},
      {"reply code: password keeps a second line end",
       {"pass", "XP0001"},
       ExperimentPasswordOf("XP0001") + "\n\n",
       {},
       5,
       "gravix-client: -102: the password does not match (or is shorter than 32 bytes)\n"},
      {"reply code: empty password",
       {"pass", "XP0001"},
       "",
       {},
       5,
       "gravix-client: -205: the passphrase or password sent is empty\n"},
      {"reply code: unknown kind",
       {"get", "DBAPI=NOTHING", "A=", "B=", "C=", "D="},
       "",
       {},
       5,
       "gravix-client: -202: DBAPI names no request kind of the command\n"},
      {"reply code: missing table",
       {"table", "no_tbl", "id"},
       "",
       {},
       5,
       "gravix-client: -201: the database operation failed\n"},
      {"reply code: too few parameters",
       {"get", "DBAPI=EXPERIMENTS_DONE_RECORDS"},
       "",
       {},
       5,
       "gravix-client: -203: too few parameters, a required parameter is empty, or the line "
       "holds a NUL byte\n"},
  };
  // Each case's `env` is laid over the default password. A value of "\x01" therefore removes it,
  // and any other value replaces it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env{{"GRAVIX_PASSWORD", "ravenbox"}};
    for (const auto& [name, value] : c.env) env[name] = value;
    const ClientRun run = RunClient(At(c.args), c.input, env);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(GravixClientTest, OutputThatCannotBeWrittenIsALocalFailure) {
  // The recursive query adds 200 rows, each with a 200-character hex filler, so about 40 KB of TSV
  // output.
  lab_.Execute({"create table long_tbl (longid integer, filler text)",
                "insert into long_tbl with recursive n(i) as (select 1 union all select i + 1 "
                "from n where i < 200) select i, hex(zeroblob(100)) from n"});
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"short table", At({"--format", "csv", "table", "odd_tbl", "oddid"})},
      // More than a stdio buffer, so that the write fails before the flush.
      {"long table", At({"--format", "tsv", "table", "long_tbl", "longid"})},
      {"summary", At({"--format", "table", "summary", "XP0004"})},
      {"help", {"--help"}},
      {"version", {"--version"}},
  };
  // /dev/full accepts the open but fails every write with ENOSPC. The client must report this and
  // exit with 1, even for --help and --version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = RunClient(c.args, "", {{"GRAVIX_PASSWORD", "ravenbox"}}, "/dev/full");
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.err, "gravix-client: cannot write standard output: No space left on device\n");
  }
  // This is run normally rather than against /dev/full. It checks that the help text documents
  // exit status 1.
  EXPECT_NE(RunClient({"--help"}).out.find("1 a local failure"), std::string::npos);
}

TEST_F(GravixClientTest, ServerPasswordFromEnvironmentThenFileThenTerminal) {
  test::TempDir files;
  // A separate home folder holds the only ~/.gravixpass. Cases that do not set HOME get the run's
  // empty folder instead.
  const std::string home = files.path() + "/home";
  std::filesystem::create_directory(home);
  // The first line ends in CR LF and a second line follows. Only the first line, without the CR
  // LF, may be used.
  const std::string right = WriteFile(files.path() + "/right", "ravenbox\r\nsecond line\n", 0600);
  const std::string wrong = WriteFile(files.path() + "/wrong", "Ravenbox\n", 0600);
  // Modes 0640 and 0604 give the group and others read access, which is enough for the client to
  // refuse these files.
  const std::string open_to_group = WriteFile(files.path() + "/group", "ravenbox\n", 0640);
  const std::string open_to_all = WriteFile(files.path() + "/all", "ravenbox\n", 0604);
  // This file has no line end at all. It is also read back after the loop to show the client never
  // changed it.
  const std::string in_home = WriteFile(home + "/.gravixpass", "ravenbox", 0600);
  const std::string unset = "\x01";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {"the environment comes first",
       {{"GRAVIX_PASSWORD", "ravenbox"}, {"GRAVIX_PASSFILE", wrong}},
       0,
       ""},
      {"an unsafe file is not looked at when the environment has it",
       {{"GRAVIX_PASSWORD", "ravenbox"}, {"GRAVIX_PASSFILE", open_to_group}},
       0,
       ""},
      {"wrong in the environment, right in the file",
       {{"GRAVIX_PASSWORD", "Ravenbox"}, {"GRAVIX_PASSFILE", right}},
       4,
       "gravix-client: handshake rejected: -102: the server password was rejected\n"},
      {"the file named by GRAVIX_PASSFILE, its first line without CR LF",
       {{"GRAVIX_PASSWORD", unset}, {"GRAVIX_PASSFILE", right}},
       0,
       ""},
      {"~/.gravixpass by default", {{"GRAVIX_PASSWORD", unset}, {"HOME", home}}, 0, ""},
      {"GRAVIX_PASSFILE instead of ~/.gravixpass",
       {{"GRAVIX_PASSWORD", unset}, {"HOME", home}, {"GRAVIX_PASSFILE", wrong}},
       4,
       "gravix-client: handshake rejected: -102: the server password was rejected\n"},
      {"a missing file is passed over silently",
       {{"GRAVIX_PASSWORD", unset}, {"GRAVIX_PASSFILE", files.path() + "/none"}},
       2,
       kNoPasswordMessage},
      {"readable by the group: one warning, then no password",
       {{"GRAVIX_PASSWORD", unset}, {"GRAVIX_PASSFILE", open_to_group}},
       2,
       AccessWarning(open_to_group) + kNoPasswordMessage},
      {"readable by others: one warning, then no password",
       {{"GRAVIX_PASSWORD", unset}, {"GRAVIX_PASSFILE", open_to_all}},
       2,
       AccessWarning(open_to_all) + kNoPasswordMessage},
  };
  // Every case runs "experiment XP0003". The expected output is the experiment's row when the
  // status is 0, and empty otherwise.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientRun run = RunClient(At({"experiment", "XP0003"}), "", c.env);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.status == 0 ? "3\tXP0003\tAssay 3\tplanned\tPlate assay of XP0003: "
                                       "operator's notes\tOkafor\t2026-01-03\n"
                                     : "");
  }
  // The file is read, never changed.
  std::ifstream in(in_home, std::ios::binary);
  // The default password file must still hold exactly its eight original bytes after the runs that
  // read it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "ravenbox");
}

TEST_F(GravixClientTest, HostAndPortFromTheEnvironment) {
  const std::string port = std::to_string(lab_.port());
  // These cases use no At(), so only the environment or explicit options choose the server.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err_start;  // what standard error begins with
  } cases[] = {
      {"GRAVIX_PORT", {"summary", "XP0001"}, {{"GRAVIX_PORT", port}}, 0, ""},
      {"GRAVIX_HOST and GRAVIX_PORT",
       {"summary", "XP0001"},
       {{"GRAVIX_HOST", "localhost"}, {"GRAVIX_PORT", port}},
       0,
       ""},
      {"--port wins over GRAVIX_PORT, a bad one included",
       {"--port", port, "summary", "XP0001"},
       {{"GRAVIX_PORT", "none"}},
       0,
       ""},
      {"GRAVIX_HOST is where it connects",
       {"summary", "XP0001"},
       {{"GRAVIX_HOST", "no-such-host.invalid"}, {"GRAVIX_PORT", port}},
       3,
       "gravix-client: cannot resolve no-such-host.invalid"},
      {"--host wins over GRAVIX_HOST",
       {"--host", "127.0.0.1", "summary", "XP0001"},
       {{"GRAVIX_HOST", "no-such-host.invalid"}, {"GRAVIX_PORT", port}},
       0,
       ""},
      {"a bad GRAVIX_PORT is a usage error",
       {"summary", "XP0001"},
       {{"GRAVIX_PORT", "none"}},
       2,
       "gravix-client: GRAVIX_PORT needs a number from 1 to 65535, not \"none\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env{{"GRAVIX_PASSWORD", "ravenbox"}};
    for (const auto& [name, value] : c.env) env[name] = value;
    const ClientRun run = RunClient(c.args, "", env);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_EQ(run.out, c.status == 0 ? "Plate assay of XP0001: operator's notes\n" : "");
    // rfind(prefix, 0) == 0 is a prefix test. An empty prefix always passes, so the empty-error
    // case is also checked exactly below.
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(GravixClientTest, ReportsAServerThatCannotBeReachedOrStopsAnswering) {
  {
    SCOPED_TRACE("nothing listens");
    // After Stop, the port is still known but nothing listens on it. That gives the connect
    // failure with status 3.
    lab_.server().Stop();
    const ClientRun run = RunClient(At({"done"}));
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(run.err.rfind(
                  "gravix-client: cannot connect to 127.0.0.1:" + std::to_string(lab_.port()), 0),
              0u)
        << run.err;
  }
  {
    SCOPED_TRACE("unknown host");
    // The .invalid name is reserved and never resolves. The run fails at resolution, before any
    // connect, so no port is needed.
    const ClientRun run = RunClient({"--host", "no-such-host.invalid", "done"});
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(run.err.rfind("gravix-client: cannot resolve no-such-host.invalid", 0), 0u)
        << run.err;
  }
}

// The server listens on IPv6 too: the client reaches it at ::1 however the
// address is written, and names an IPv6 address in brackets beside its port.
TEST_F(GravixClientTest, ReachesTheServerOverIpv6) {
  // Skips the whole test when the machine has no IPv6 loopback.
  GRAVIX_SKIP_WITHOUT_IPV6();
  const std::string port = std::to_string(lab_.port());
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string host;  // GRAVIX_HOST, empty: unset
    std::string out;
  } cases[] = {
      {"ping, --host ::1", {"--host", "::1", "ping"}, "", "password accepted\n"},
      {"get, --host [::1]",
       {"--host", "[::1]", "summary", "XP0001"},
       "",
       "Plate assay of XP0001: operator's notes\n"},
      {"get, GRAVIX_HOST=[::1]",
       {"summary", "XP0001"},
       "[::1]",
       "Plate assay of XP0001: operator's notes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> env{{"GRAVIX_PASSWORD", "ravenbox"}, {"GRAVIX_PORT", port}};
    // An empty `host` leaves GRAVIX_HOST unset. The case then reaches ::1 through --host only.
    if (!c.host.empty()) env["GRAVIX_HOST"] = c.host;
    const ClientRun run = RunClient(c.args, "", env);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  // Stopping the server makes both addresses below unreachable. The messages must write each IPv6
  // address in brackets before its port.
  lab_.server().Stop();
  const struct {
    const char* host;
    const char* where;
  } unreachable[] = {{"::1", "[::1]"}, {"[fe80::1%lo]", "[fe80::1%lo]"}};
  for (const auto& u : unreachable) {
    SCOPED_TRACE(u.host);
    // --timeout 5 bounds a connect to the link-local address, in case it hangs rather than being
    // refused at once.
    const ClientRun run = RunClient(
        {"--timeout", "5", "done"}, "",
        {{"GRAVIX_PASSWORD", "ravenbox"}, {"GRAVIX_HOST", u.host}, {"GRAVIX_PORT", port}});
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(
        run.err.rfind(
            "gravix-client: cannot connect to " + std::string(u.where) + ":" + port + ": ", 0),
        0u)
        << run.err;
  }
}

// ping: the handshake alone. The exit status tells a script whether the
// server answers and takes the password; --quiet says nothing, -v adds the
// time taken.
TEST_F(GravixClientTest, PingAnswersWithItsExitStatus) {
  const std::string wrong =
      "gravix-client: handshake rejected: -102: the server password was "
      "rejected\n";
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* password;
    bool listening;
    int status;
    std::string out_start;  // "" for no output at all
    std::string err_start;  // "" for no output at all
  } cases[] = {
      {"right password", {}, "ravenbox", true, 0, "password accepted\n", ""},
      {"right password, verbose",
       {"-v"},
       "ravenbox",
       true,
       0,
       "password accepted, answered in ",
       ""},
      {"right password, quiet", {"--quiet"}, "ravenbox", true, 0, "", ""},
      {"wrong password", {}, "Ravenbox", true, 4, "", wrong},
      {"wrong password, quiet", {"-q"}, "Ravenbox", true, 4, "", ""},
      {"wrong password, verbose", {"--verbose"}, "Ravenbox", true, 4, "", wrong},
      {"nothing listening",
       {},
       "ravenbox",
       false,
       3,
       "",
       "gravix-client: cannot connect to 127.0.0.1:"},
      {"nothing listening, quiet", {"--quiet"}, "ravenbox", false, 3, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Once a case stops the server, it stays stopped. The "nothing listening" cases must therefore
    // stay last. Checking Running() avoids stopping it twice.
    if (!c.listening && lab_.server().Running()) lab_.server().Stop();
    std::vector<std::string> args = At({"ping"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ClientRun run = RunClient(args, "", {{"GRAVIX_PASSWORD", c.password}});
    EXPECT_EQ(run.status, c.status) << Describe(run);
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << run.out;
    }
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
    }
    // Only the "-v" case prints the time. The others use --verbose on a failure or have no output.
    if (c.options == std::vector<std::string>{"-v"}) {
      // "password accepted, answered in 1.8 ms": a number, then " ms".
      const std::string rest = run.out.substr(std::min(run.out.size(), c.out_start.size()));
      char* end = nullptr;
      // strtod parses the leading number and sets `end` just past it. Exactly " ms\n" must remain
      // after it.
      const double ms = std::strtod(rest.c_str(), &end);
      EXPECT_GE(ms, 0.0) << run.out;
      EXPECT_STREQ(end, " ms\n") << run.out;
    }
  }
}

// A server that closes or resets a new connection before answering its
// handshake, as one at its connection limit does: the message says so, with
// the exit status of a failed connection, on the plain port and with TLS.
TEST(GravixClientPeerTest, SaysTheServerClosedBeforeAnsweringTheHandshake) {
  using After = test::ScriptedPeer::After;
  const std::string plain =
      "gravix-client: the server closed the connection before answering the handshake (a "
      "server at its connection limit does so)\n";
  const std::string tls =
      "gravix-client: TLS handshake failed: the server closed the connection before answering "
      "(a server at its connection limit does so; is its port a TLS port?)\n";
  const struct {
    const char* name;
    bool tls;
    // Bytes the peer reads before it ends the connection.
    std::size_t read;
    After after;
    // A reference is enough here because `plain` and `tls` outlive the array that refers to them.
    const std::string& message;
  } cases[] = {
      {"closed at accept", false, 0, After::kClose, plain},
      {"reset at accept", false, 0, After::kReset, plain},
      {"closed after the first bytes", false, 4, After::kClose, plain},
      {"reset after the first bytes", false, 4, After::kReset, plain},
      {"TLS closed at accept", true, 0, After::kClose, tls},
      {"TLS reset at accept", true, 0, After::kReset, tls},
      {"TLS reset after the hello", true, 5, After::kReset, tls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ScriptedPeer::Step> steps;
    // With nothing to read, no step is given. The peer then ends the connection as soon as it
    // accepts.
    if (c.read > 0) steps.push_back({c.read, ""});
    test::ScriptedPeer peer(steps, c.after);
    std::vector<std::string> args{"--port", std::to_string(peer.port())};
    // --tls makes the client start a TLS handshake. The peer never answers it, so the TLS message
    // is expected instead of the plain one.
    if (c.tls) args.push_back("--tls");
    args.push_back("done");
    // RunClient's default environment supplies the password. The failure must come from the peer,
    // not from a missing password.
    const ClientRun run = RunClient(args);
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(GravixClientTest, GivesUpOnASilentServerAfterItsTimeLimit) {
  // The handshake is answered; the request then waits up to 5 s for the
  // database lock, far past the client's limit of 1 s.
  test::DatabaseLock lock(lab_.database());
  // The time limit of 1 s, far below the 5 s the server waits for the lock, gives status 3 with
  // the timeout message.
  const ClientRun run = RunClient(At({"--timeout", "1", "done"}));
  EXPECT_EQ(run.status, 3) << Describe(run);
  EXPECT_EQ(run.err, "gravix-client: the server did not answer in time\n");
}

TEST_F(GravixClientTest, AsksForPasswordsOnATerminalWithoutEcho) {
  {
    SCOPED_TRACE("server password");
    std::string echoed;
    const ClientRun run = RunClientOnTerminal(At({"experiment", "XP0003"}), {"ravenbox"}, echoed);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "3\tXP0003\tAssay 3\tplanned\tPlate assay of XP0003: operator's "
              "notes\tOkafor\t2026-01-03\n");
    // The prompt goes to standard error with no line end. Nothing else may appear there on
    // success.
    EXPECT_EQ(run.err, "Server password: ");
    // The typed password must not reach the terminal's output, which shows that echo was off when
    // it was typed.
    EXPECT_EQ(echoed.find("ravenbox"), std::string::npos) << echoed;
  }
  {
    SCOPED_TRACE("server and experiment password");
    std::string echoed;
    const ClientRun run = RunClientOnTerminal(At({"pass", "XP0003"}),
                                              {"ravenbox", ExperimentPasswordOf("XP0003")}, echoed);
    EXPECT_EQ(run.status, 0) << Describe(run);
    // Both prompts appear in order, the server password first and then the experiment password.
    EXPECT_EQ(run.err, "Server password: Experiment password: ");
    EXPECT_EQ(echoed.find("keep it safe"), std::string::npos) << echoed;
  }
  {
    SCOPED_TRACE("wrong server password typed");
    std::string echoed;
    const ClientRun run = RunClientOnTerminal(At({"done"}), {"Ravenbox"}, echoed);
    EXPECT_EQ(run.status, 4) << Describe(run);
    EXPECT_EQ(run.err,
              "Server password: gravix-client: handshake rejected: -102: the server "
              "password was rejected\n");
  }
  {
    SCOPED_TRACE("a password file others can read: one warning, then the prompt");
    test::TempDir files;
    // The file holds a wrong password. The run still succeeds through the typed one, which shows
    // the file's content was ignored after the warning.
    const std::string path = WriteFile(files.path() + "/pass", "Ravenbox\n", 0644);
    std::string echoed;
    const ClientRun run = RunClientOnTerminal(At({"experiment", "XP0003"}), {"ravenbox"}, echoed,
                                              {{"GRAVIX_PASSFILE", path}});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, AccessWarning(path) + "Server password: ");
  }
  {
    SCOPED_TRACE("a password file comes before the prompt");
    test::TempDir files;
    const std::string path = WriteFile(files.path() + "/pass", "ravenbox\n", 0600);
    std::string echoed;
    // No line is typed here. Success with an empty standard error shows the file supplied the
    // password and no prompt appeared.
    const ClientRun run =
        RunClientOnTerminal(At({"experiment", "XP0003"}), {}, echoed, {{"GRAVIX_PASSFILE", path}});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, "");
  }
}

TEST(GravixClientLargeTest, ReportsAServerThatDiesDuringARequest) {
  // Far more rows than socket buffers hold, so that the server is still
  // writing when it is killed.
  LabServer lab({"--experiments", "10", "--measurements", "100000"});
  // The kill runs on its own thread because RunClient blocks until the client ends.
  std::thread killer([&] {
    // Kill as soon as the client's connection is up; the request and its
    // 100,000 rows follow at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every millisecond for the server's end of the client connection. If none is seen
    // within 60 s, the server is killed anyway.
    while (std::chrono::steady_clock::now() < deadline && !HasEstablishedConnection(lab.port())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lab.server().Signal(SIGKILL);
  });
  const ClientRun run = RunClient({"--port", std::to_string(lab.port()), "--format", "csv", "table",
                                   "xpmeasure_tbl", "xpmeasureid"});
  // The thread is joined before the checks, so the kill has happened whatever the outcome.
  killer.join();
  // Wherever the kill lands (before the handshake's answer, mid-stream, or
  // on a very fast machine after the last row), the client never prints a
  // partial table: either all rows and 0, or nothing and 3.
  if (run.status == 0) {
    // Every CSV row ends in CR LF. A complete table therefore holds exactly 100,000 newlines.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 100000) << run.err;
  } else {
    EXPECT_EQ(run.status, 3) << Describe(run);
    EXPECT_EQ(run.out, "");
    // Any failure message about the server is accepted, because where the kill lands changes which
    // message comes out.
    EXPECT_EQ(run.err.rfind("gravix-client: the server ", 0), 0u) << run.err;
  }
}

TEST(GravixClientHelpTest, HelpEverywhere) {
  // --help or -h anywhere on the line wins, before or after the command, and even beside
  // --version.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"summary", "--help"},
                                               {"measurements", "--help"},
                                               {"--help", "pass"},
                                               {"--port", "1", "get", "--help"},
                                               {"-h"},
                                               {"put", "-h"},
                                               {"-h", "--version"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    // The password is removed, so any attempt to connect or prompt would fail the exact checks
    // below.
    const ClientRun run = RunClient(args, "", {{"GRAVIX_PASSWORD", "\x01"}});
    EXPECT_EQ(run.status, 0) << Describe(run);
    // The help text must start standard output with the usage line.
    EXPECT_EQ(run.out.rfind("usage: gravix-client", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(GravixClientHelpTest, VersionDoesNothingElse) {
  // Nothing listens on the port and no password is at hand: anything beyond
  // printing the version would fail.
  const std::string version = std::string("gravix-client ") + GRAVIX_FILE_VERSION + "\n";
  // --version or -V wins over any command, including an unknown one, wherever it stands on the
  // line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               {"-V"},
                                               {"--port", "1", "done", "--version"},
                                               {"-V", "no-such-command"},
                                               {"put", "-V"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const ClientRun run = RunClient(args, "", {{"GRAVIX_PASSWORD", "\x01"}});
    EXPECT_EQ(run.status, 0) << Describe(run);
    // Standard output must hold the version line and nothing more.
    EXPECT_EQ(run.out, version);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace gravix
