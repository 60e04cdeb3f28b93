// gravixctl end to end: the real program on a real lab database, found
// through a registry file as the server finds it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "admin/labsettings.h"
#include "platform/posix/uniquefd.h"
#include "tests/support/commandrunner.h"
#include "tests/support/dbpeek.h"
#include "tests/support/filetext.h"
#include "tests/support/installedservice.h"
#include "tests/support/labdb.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using test::CommandOptions;
using test::CommandResult;
using test::PeekRow;
using test::PeekRows;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;

// Every run in this file execs this binary directly; GRAVIX_BIN_DIR comes from the build.
const std::string kProgram = std::string(GRAVIX_BIN_DIR) + "/gravixctl";
// Tests look for this text as a substring of standard output: every accepted set must print it and
// every refused one must not.
constexpr char kReminder[] =
    "You need to restart the Network Server for the new settings to take effect!";

// Every byte of lan_tbl, rows in key order, NULL kept apart from "(NULL)".
std::vector<PeekRow> LanRows(const std::string& db) {
  // quote() returns a SQL NULL as the bare word NULL but the text "(NULL)" as quoted text, so the
  // two stay distinct; ordering by lanid puts the lanid 1 row, the one commands change, at index
  // 0.
  return PeekRows(db,
                  "select lanid, quote(lan1), quote(lan2), quote(lan3), quote(lan4) "
                  "from lan_tbl order by lanid");
}

// A lab folder with its registry file; gravixctl runs with an environment
// that names only these.
class GravixctlTest : public ::testing::Test {
 protected:
  // Each test gets a fresh TempDir, so no database, registry or settings file carries over from
  // one test to the next.
  void SetUp() override {
    db_ = test::MakeLabDatabase(dir_.path());
    // A second row and a fourth column that no command may touch.
    test::PeekRows(db_,
                   "insert into lan_tbl (lanid, lan1, lan2, lan3, lan4) "
                   "values (2, 'other', x'00ff41', NULL, 'keep')");
    // Giving lan4 a known value on row 1 lets the before/after comparison catch a command that
    // writes the wrong column.
    test::PeekRows(db_, "update lan_tbl set lan4 = 'fourth' where lanid = 1");
    // The Path value is the temp folder with a trailing slash and CRLF line ends, so the database
    // lookup through the registry lands in dir_.
    std::ofstream(dir_.path() + "/registry.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\Sterova.exe]\r\n\"Path\"=\""
        << dir_.path() << "/\"\r\n";
  }

  // GRAVIX_SCM_ROOT names a folder that is never created here, and GRAVIX_CONFIG a file that tests
  // write only when they need one, so by default there is no settings file and no installed
  // service.
  std::map<std::string, std::string> Env() const {
    return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"LANG", "C.UTF-8"},
            {"GRAVIX_REGISTRY", dir_.path() + "/registry.reg"},
            {"GRAVIX_SCM_ROOT", dir_.path() + "/scm"},
            {"GRAVIX_CONFIG", dir_.path() + "/gravix.conf"}};
  }

  // The program path becomes argv[0] ahead of the given arguments; input goes to standard input
  // and defaults to empty, which the no-password-line test relies on.
  CommandResult Ctl(std::vector<std::string> args, std::string input = "") const {
    args.insert(args.begin(), kProgram);
    CommandOptions options;
    options.env = Env();
    options.input = std::move(input);
    return RunCommand(args, options);
  }

  // Returns the raw cipher text of lanid 1, not the plain password; value_or turns an absent value
  // into the empty string.
  std::string StoredPassword() const {
    return test::PeekValue(db_, "select lan2 from lan_tbl where lanid = 1").value_or("");
  }

  TempDir dir_;
  std::string db_;
};

// Cases share one database and run in order, each seeing what the earlier ones stored, so every
// case compares against its own before snapshot rather than the SetUp state.
TEST_F(GravixctlTest, EachSetChangesOnlyItsOwnColumn) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int column;          // index in LanRows' row
    std::string stored;  // quote() of the new value; empty: a cipher text, checked apart
    std::string plainPassword;
  };
  // Column 1 holds the port, 2 the password cipher text and 3 the debug flag as '1' or '0'; 65535
  // is the top of the accepted range, and the twenty-digit password is the longest that is
  // accepted.
  const Case cases[] = {
      {{"set", "port", "51010"}, "", 1, "'51010'", ""},
      {{"set", "port", "65535"}, "", 1, "'65535'", ""},
      {{"set", "debug", "on"}, "", 3, "'1'", ""},
      {{"set", "debug", "off"}, "", 3, "'0'", ""},
      {{"set", "password", "--password-stdin"}, "new secret\n", 2, "", "new secret"},
      // Windows-1252 characters, typed as UTF-8, stored as their single bytes.
      {{"set", "password", "--password-stdin"},
       "p\xc3\xa4sswort\xe2\x82\xac\r\n",
       2,
       "",
       "p\xe4sswort\x80"},
      {{"set", "password", "--password-stdin"},
       "12345678901234567890",
       2,
       "",
       "12345678901234567890"},
      // An empty line is the empty password, stored as the tool stores it.
      {{"set", "password", "--password-stdin"}, "\n", 2, "'(NULL)'", ""},
  };
  for (const Case& c : cases) {
    // The trace reads, for example, "port 51010 <" or "password --password-stdin <new secret", so
    // a failure names its case.
    SCOPED_TRACE(c.args[1] + " " + c.args.back() + " <" + c.input);
    const std::vector<PeekRow> before = LanRows(db_);
    const CommandResult run = Ctl(c.args, c.input);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_NE(run.out.find(kReminder), std::string::npos) << run.out;
    std::vector<PeekRow> after = LanRows(db_);
    ASSERT_EQ(after.size(), before.size());
    // An empty stored field marks a password case whose cipher text cannot be predicted, so it is
    // decrypted and compared instead; the empty-line case stores "'(NULL)'" and therefore takes
    // the else branch.
    if (c.stored.empty()) {
      EXPECT_EQ(DecryptServerPassword(StoredPassword()), c.plainPassword);
      EXPECT_EQ(run.out.find(c.plainPassword), std::string::npos) << "the password was printed";
    } else {
      EXPECT_EQ(after[0][c.column], c.stored);
    }
    // Putting the before value back into the changed cell lets one whole-table comparison prove
    // that no other cell changed, including row 2's blob and its SQL NULL.
    after[0][c.column] = before[0][c.column];
    EXPECT_EQ(after, before);
  }
}

TEST_F(GravixctlTest, ValuesThatBreakTheRulesAreRefusedAndNothingIsStored) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string reason;
  };
  // Both edges of 49152–65535 are probed, and "051007" and "+51007" are refused even though their
  // value is in range, so only plain digits with no sign and no leading zero pass; the password of
  // 21 digits is one over the limit.
  const Case cases[] = {
      {{"set", "port", "80"}, "", "from 49152 to 65535"},
      {{"set", "port", "49151"}, "", "from 49152 to 65535"},
      {{"set", "port", "65536"}, "", "from 49152 to 65535"},
      {{"set", "port", "051007"}, "", "from 49152 to 65535"},
      {{"set", "port", "+51007"}, "", "from 49152 to 65535"},
      {{"set", "port", "51007x"}, "", "from 49152 to 65535"},
      {{"set", "port", ""}, "", "from 49152 to 65535"},
      {{"set", "port"}, "", "one port number"},
      {{"set", "debug", "yes"}, "", "on or off"},
      {{"set", "password", "--password-stdin"}, "123456789012345678901\n", "at most 20"},
      {{"set", "password", "--password-stdin"}, "\xc5\x82odz\n", "Windows-1252"},
      {{"set", "password", "--password-stdin"}, "bad\xff\n", "not UTF-8"},
      {{"set", "password", "secret"}, "", "never given on the command line"},
      {{"set", "password"}, "", "not a terminal"},
      {{"set", "colour", "blue"}, "", "unknown setting"},
      {{"frobnicate"}, "", "unknown command"},
      {{}, "", "COMMAND is required"},
  };
  // Comparing the raw file bytes rather than rows catches any write to the database, not only
  // changed values.
  const std::string bytes = ReadFile(db_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandResult run = Ctl(c.args, c.input);
    EXPECT_EQ(run.exitCode, 2) << run.Describe();
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(kReminder), std::string::npos);
    EXPECT_EQ(ReadFile(db_), bytes);
  }
}

// Exit code 1 rather than 2: empty standard input counts as a runtime failure, not a usage error.
TEST_F(GravixctlTest, NoPasswordLineOnStandardInputStoresNothing) {
  const std::string bytes = ReadFile(db_);
  const CommandResult run = Ctl({"set", "password", "--password-stdin"}, "");
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_NE(run.err.find("no password line"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(db_), bytes);
}

// Once every row is deleted, one set must recreate a single row with port '51007' and the default
// password, taking only the debug flag from the command.
TEST_F(GravixctlTest, SetOnAnEmptyTableKeepsTheDefaultsTheServerUsed) {
  test::PeekRows(db_, "delete from lan_tbl");
  const CommandResult run = Ctl({"set", "debug", "on"});
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  const std::vector<PeekRow> rows = LanRows(db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "'51007'");
  EXPECT_EQ(rows[0][3], "'1'");
  EXPECT_EQ(DecryptServerPassword(StoredPassword()), kDefaultPassword);
}

// A writing and a reading command both must fail with exit 1, name the full path the registry led
// to, and leave no file behind.
TEST_F(GravixctlTest, AMissingDatabaseIsNamedAndNothingIsCreated) {
  std::filesystem::remove(db_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "port", "51010"}, std::vector<std::string>{"show"}}) {
    const CommandResult run = Ctl(args);
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.err.find(db_ + " does not exist"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(db_));
  }
}

// The password and port are set through the tool first, so the stored cipher text is the tool's
// own; the settings file written afterwards gives show a metrics address to report.
TEST_F(GravixctlTest, ShowTellsWhereAndWhatButNeverThePassword) {
  ASSERT_EQ(Ctl({"set", "password", "--password-stdin"}, "TopSecret42\n").exitCode, 0);
  ASSERT_EQ(Ctl({"set", "port", "51020"}).exitCode, 0);
  std::ofstream(dir_.path() + "/gravix.conf") << "[metrics]\nlisten = 127.0.0.1:9464\n";

  const CommandResult text = Ctl({"show"});
  ASSERT_EQ(text.exitCode, 0) << text.Describe();
  // Labels are padded to one width, and the password line must end right after "set", so no value
  // can follow it.
  for (const std::string& expected :
       {"database:       " + db_, std::string("registry.reg"), std::string("port:           51020"),
        std::string("password:       set\n"), std::string("debug:          off"),
        std::string("service:        not installed"), std::string("metrics:        127.0.0.1:9464"),
        std::string("tls:            off")}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
  }
  const CommandResult json = Ctl({"show", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.Describe();
  // In JSON the stored port is a string while the metrics port is a number.
  for (const std::string& expected :
       {"\"database\": \"" + db_ + "\"", std::string("\"database_from_registry\": true"),
        std::string("\"port\": \"51020\""), std::string("\"password_set\": true"),
        std::string("\"debug\": false"),
        std::string("\"metrics\": {\"host\": \"127.0.0.1\", \"port\": 9464}")}) {
    EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
  }
  // Neither form may contain the plain password or the cipher text stored for it.
  for (const CommandResult* run : {&text, &json}) {
    EXPECT_EQ(run->out.find("TopSecret42"), std::string::npos);
    EXPECT_EQ(run->out.find(StoredPassword()), std::string::npos);
  }
}

// Without a registry file the tool looks in its own folder, and the error names that path.
TEST_F(GravixctlTest, ShowSaysHowTheDatabaseWasFoundWithoutARegistryFile) {
  std::filesystem::remove(dir_.path() + "/registry.reg");
  const CommandResult run = Ctl({"show"});
  // The program's own folder holds no database.
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_NE(run.err.find(std::string(GRAVIX_BIN_DIR) + "/Vennor.sqb does not exist"),
            std::string::npos)
      << run.err;
}

TEST_F(GravixctlTest, CheckReportsEachProblemOnItsOwnLine) {
  // A port no other test holds, so that the clean run is clean.
  test::PeekRows(db_, "update lan_tbl set lan1 = '" + std::to_string(test::FindFreePort()) +
                          "' where lanid = 1");
  // The clean run needs exit 0, no "failed" anywhere, and a line for each of the nine checks
  // listed below.
  const CommandResult clean = Ctl({"check"});
  EXPECT_EQ(clean.exitCode, 0) << clean.Describe();
  EXPECT_EQ(clean.out.find("failed"), std::string::npos) << clean.out;
  for (const char* what : {"registry file:", "database:", "settings table:", "server password:",
                           "port:", "settings file:", "database writable:", "lab folder writable:",
                           "laboratory application:"}) {
    EXPECT_NE(clean.out.find(what), std::string::npos) << what << "\n" << clean.out;
  }

  struct Case {
    const char* name;
    std::string sql;
    std::string conf;
    std::string expected;
  };
  // Each case breaks one thing; a failure prints "failed", three spaces and the check's label, and
  // for the settings-file and TLS cases only that prefix is matched; TLS port 99999 is out of
  // range.
  const Case cases[] = {
      {"password not cipher text", "update lan_tbl set lan2 = 'not cipher text' where lanid = 1",
       "", "failed   server password: the stored password does not decrypt"},
      {"port not a number", "update lan_tbl set lan1 = 'port' where lanid = 1", "",
       "failed   port: the stored port \"port\" is not a TCP port"},
      {"broken settings file", "", "[tls]\nport = 99999\n", "failed   settings file: "},
      {"TLS pair missing", "",
       "[tls]\nport = 51443\ncertificate = " + dir_.path() + "/none.pem\nkey = " + dir_.path() +
           "/none.key\n",
       "failed   TLS: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving the database bytes first lets each case be undone by writing them back.
    const std::string saved = ReadFile(db_);
    if (!c.sql.empty()) test::PeekRows(db_, c.sql);
    if (!c.conf.empty()) std::ofstream(dir_.path() + "/gravix.conf") << c.conf;
    const CommandResult run = Ctl({"check"});
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    // Removing the settings file and rewriting the saved bytes returns the lab to its clean state,
    // the free port included, before the next case.
    std::filesystem::remove(dir_.path() + "/gravix.conf");
    std::ofstream(db_, std::ios::binary | std::ios::trunc) << saved;
  }
}

// A listener on `address` (network byte order) and `port`.
UniqueFd Listen(in_addr_t address, int port) {
  // SOCK_CLOEXEC keeps this socket from being inherited by the gravixctl child that the test
  // spawns.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(fd.get(), 4) != 0)
    return UniqueFd();
  return fd;
}

// Exit code 0 with "is free." means nothing holds the port, and exit code 3 with "is already
// allocated." means something does.
TEST_F(GravixctlTest, PortCheckCallsAPortInUseOnAnyAddressInUse) {
  struct Case {
    const char* name;
    in_addr_t address;  // 0: nothing listens
    int exitCode;
    const char* text;
  };
  const Case cases[] = {
      {"free", 0, 0, "is free."},
      {"loopback", htonl(INADDR_LOOPBACK), 3, "is already allocated."},
      // Held on another address only: a connect to 127.0.0.1 is refused,
      // but the server's bind to every address would fail.
      {"another address", htonl(0x7F000002), 3, "is already allocated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes a fresh port, and its listener is destroyed at the end of the iteration, so
    // no case sees another case's socket.
    const int port = test::FindFreePort();
    UniqueFd listener;
    if (c.address != 0) {
      listener = Listen(c.address, port);
      ASSERT_GE(listener.get(), 0);
    }
    const CommandResult run = Ctl({"port-check", std::to_string(port)});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    EXPECT_NE(run.out.find("Port:  " + std::to_string(port) + "  " + c.text), std::string::npos)
        << run.out;
  }
  // Zero, 65536, non-numeric and empty arguments are usage errors, exit 2, whatever is listening.
  for (const char* bad : {"0", "65536", "x", ""}) {
    EXPECT_EQ(Ctl({"port-check", bad}).exitCode, 2) << bad;
  }
}

// Writing to /dev/full fails with ENOSPC, so each command must report that its output was lost
// instead of exiting 0.
TEST_F(GravixctlTest, OutputThatCannotBeWrittenIsAFailure) {
  for (const char* command : {"show", "--help", "check"}) {
    SCOPED_TRACE(command);
    CommandOptions options;
    options.env = Env();
    const CommandResult run =
        RunCommand({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", kProgram, command}, options);
    EXPECT_NE(run.exitCode, 0) << run.Describe();
    EXPECT_NE(run.err.find("cannot write standard output: No space left on device"),
              std::string::npos)
        << run.err;
  }
}

// Status reports a stopped service with exit code 3 and a running one with 0; the service,
// registry and event log come from InstalledService and the test's own environment.
TEST(GravixctlServiceTest, StartStopRestartAndStatusDriveTheInstalledService) {
  test::InstalledService installed(test::FindFreePort());
  CommandOptions options;
  options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                 {"LANG", "C.UTF-8"},
                 {"GRAVIX_REGISTRY", std::getenv("GRAVIX_REGISTRY")},
                 {"GRAVIX_EVENT_LOG", std::getenv("GRAVIX_EVENT_LOG")},
                 {"GRAVIX_SCM_ROOT", installed.scmFolder()}};
  const auto ctl = [&](const std::string& command) {
    return RunCommand({kProgram, command}, options);
  };

  CommandResult run = ctl("status");
  EXPECT_EQ(run.exitCode, 3) << run.Describe();
  EXPECT_EQ(run.out, "stopped\n");

  run = ctl("start");
  ASSERT_EQ(run.exitCode, 0) << run.Describe() << installed.EventLogText();
  const pid_t first = installed.RecordedPid();
  EXPECT_GT(first, 0);
  run = ctl("status");
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.out, "running\n");
  // Starting a running service is not an error: exit 0 with an "already running" note.
  run = ctl("start");
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_NE(run.out.find("already running"), std::string::npos);

  // restart must end the first process and record a new pid.
  run = ctl("restart");
  ASSERT_EQ(run.exitCode, 0) << run.Describe() << installed.EventLogText();
  EXPECT_TRUE(test::ProcessGone(first));
  EXPECT_NE(installed.RecordedPid(), first);

  run = ctl("stop");
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  // stop waits until the service has ended.
  run = ctl("status");
  EXPECT_EQ(run.exitCode, 3) << run.Describe();
  EXPECT_EQ(run.out, "stopped\n");
  // Restarting a stopped service still succeeds, and the final stop leaves nothing running when
  // the test ends.
  EXPECT_EQ(ctl("restart").exitCode, 0);
  EXPECT_EQ(ctl("stop").exitCode, 0);
}

// An empty service root means no service is installed: status exits 3 and prints "not installed",
// while start fails with 1 and names the service.
TEST(GravixctlServiceTest, AServiceThatIsNotInstalledIsSaidSo) {
  TempDir dir;
  CommandOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"GRAVIX_SCM_ROOT", dir.path()}};
  const CommandResult status = RunCommand({kProgram, "status"}, options);
  EXPECT_EQ(status.exitCode, 3) << status.Describe();
  EXPECT_EQ(status.out, "not installed\n");
  const CommandResult start = RunCommand({kProgram, "start"}, options);
  EXPECT_EQ(start.exitCode, 1) << start.Describe();
  EXPECT_NE(start.err.find("Gravix"), std::string::npos) << start.err;
}

}  // namespace
}  // namespace gravix
