// The packaged service under a real systemd: it serves the lab database over
// the host's loopback as user gravix, reports readiness when it listens,
// logs to the journal, warns when it cannot write the database, is
// restarted after a crash but not after a failed start, and stops within
// its wait.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rawclient.h"
#include "tests/support/servicelogs.h"
#include "tests/systemd/gravixmachine.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

using PackagedService = GravixMachineTest;

int CountMessages(const std::vector<JournalEntry>& entries, const std::string& message) {
  int count = 0;
  for (const JournalEntry& entry : entries) {
    const auto found = entry.find("MESSAGE");
    if (found != entry.end() && found->second == message) ++count;
  }
  return count;
}

// A listening socket on 127.0.0.1:port for the length of a test.
class PortTaker {
 public:
  explicit PortTaker(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Like the service's own socket, it may reuse a port that closed
    // connections of earlier tests still hold in TIME_WAIT.
    const int on = 1;
    ok_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
          bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 4) == 0;
  }
  ~PortTaker() {
    if (fd_ >= 0) close(fd_);
  }
  PortTaker(const PortTaker&) = delete;
  PortTaker& operator=(const PortTaker&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(PackagedService, AnswersClientsOnTheHostFromTheLabDatabase) {
  const struct {
    std::vector<std::string> args;
    std::string sql;  // the same rows, read by sqlite3 inside the machine
  } cases[] = {
      {{"summary", "XP0004"}, "SELECT summary FROM xp_tbl WHERE experimentid = 'XP0004'"},
      {{"table", "xp_tbl", "xpid", "status=done"}, "SELECT * FROM xp_tbl WHERE status = 'done'"},
      {{"table", "xp_tbl", "xpid", "operator=Lindqvist", "status=running"},
       "SELECT * FROM xp_tbl WHERE operator = 'Lindqvist' AND status = 'running'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const std::string expected = machine().Sql(c.sql);
    ASSERT_FALSE(expected.empty()) << "the lab database has no rows for " << c.sql;
    const CommandResult run = machine().Client(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, expected);
  }

  // A write reaches the database in the lab folder, which the hardened
  // unit leaves writable; the next reader sees it.
  const std::string status = "SELECT status FROM xpstatus_tbl WHERE experimentid = 'XP0002'";
  const std::string before = machine().Sql(status);
  ASSERT_FALSE(before.empty());
  const std::string changed = before == "done\n" ? "planned" : "done";
  const CommandResult put = machine().Client({"put", "XP0002", changed});
  EXPECT_EQ(put.exitCode, 0) << put.Describe();
  EXPECT_EQ(machine().Sql(status), changed + "\n");
  EXPECT_EQ(machine().Client({"put", "XP0002", before.substr(0, before.size() - 1)}).exitCode, 0);

  // It runs as the system user gravix and says what it serves.
  const std::string pid = machine().UnitProperty("MainPID");
  EXPECT_EQ(machine().Must({"ps", "-o", "user=", "-p", pid}), "gravix\n");
  EXPECT_EQ(machine().Must({"ps", "-o", "group=", "-p", pid}), "gravix\n");
  EXPECT_EQ(machine().UnitProperty("StatusText"), "listening on port " +
                                                      std::to_string(machine().port()) +
                                                      ", database " + GravixMachine::kDatabase);
  EXPECT_EQ(machine().Must({"stat", "-c", "%a %U %G", GravixMachine::kLabFolder}),
            "2770 gravix gravix\n");
}

TEST_F(PackagedService, ARefusedPasswordIsAWarningInTheJournal) {
  const int before = CountMessages(machine().Journal(), "-102");
  const CommandResult run = machine().Client({"done"}, "not the password");
  EXPECT_EQ(run.exitCode, 4) << run.Describe();

  std::vector<JournalEntry> entries;
  EXPECT_TRUE(WaitUntil(
      [&] {
        entries = machine().Journal();
        return CountMessages(entries, "-102") > before;
      },
      60s))
      << "no entry -102 in journalctl -u gravix";
  ASSERT_EQ(CountMessages(entries, "-102"), before + 1);
  const JournalEntry* refusal = nullptr;
  for (const JournalEntry& entry : entries) {
    if (entry.count("MESSAGE") != 0 && entry.at("MESSAGE") == "-102") refusal = &entry;
  }
  ASSERT_NE(refusal, nullptr);
  const struct {
    const char* field;
    const char* value;
  } fields[] = {
      {"PRIORITY", "4"},
      {"SYSLOG_IDENTIFIER", "Gravix"},
      {"GRAVIX_EVENT_TYPE", "2"},
      {"GRAVIX_MEANING", "wrong server password"},
      {"_SYSTEMD_UNIT", "gravix.service"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    ASSERT_EQ(refusal->count(f.field), 1u);
    EXPECT_EQ(refusal->at(f.field), f.value);
  }
  // The administrator's filters: a warning, not an error.
  EXPECT_EQ(CountMessages(machine().Journal({"-p", "warning"}), "-102"), before + 1);
  EXPECT_EQ(CountMessages(machine().Journal({"-p", "err"}), "-102"), 0);
}

// The entries of `entries` whose MESSAGE is `message`.
std::vector<JournalEntry> WithMessage(const std::vector<JournalEntry>& entries,
                                      const std::string& message) {
  std::vector<JournalEntry> found;
  for (const JournalEntry& entry : entries) {
    const auto text = entry.find("MESSAGE");
    if (text != entry.end() && text->second == message) found.push_back(entry);
  }
  return found;
}

// The service writes a settings-file line it cannot use to its event log
// (the journal) and to standard error, which systemd connects to the journal
// too: the line must reach the journal once.
TEST_F(PackagedService, ASettingsFileFaultReachesTheJournalOnce) {
  const std::string settings = "/run/gravix-fault-" + std::to_string(getpid()) + ".conf";
  machine().Must({"sh", "-c", "printf '[metrics]\\nspeed = 9\\n' > " + settings});
  // The messages of the journal's entries that name the file.
  const auto faults = [&] {
    std::vector<std::string> found;
    for (const JournalEntry& entry : machine().Journal()) {
      const auto text = entry.find("MESSAGE");
      if (text != entry.end() && text->second.starts_with(settings + ":"))
        found.push_back(text->second);
    }
    return found;
  };
  {
    const GravixMachine::DropIn config(machine(), "fault-settings",
                                       "[Service]\nEnvironment=GRAVIX_CONFIG=" + settings + "\n");
    machine().Must({"systemctl", "restart", "gravix"});
    EXPECT_TRUE(WaitUntil([&] { return !faults().empty(); }, 15s))
        << "no entry naming " << settings << " in journalctl -u gravix";
    // A copy on standard error would arrive by then.
    ASSERT_TRUE(machine().WaitForActiveState("active"));
    std::this_thread::sleep_for(1s);
    const std::vector<std::string> found = faults();
    ASSERT_FALSE(found.empty());
    for (const std::string& fault : found) {
      SCOPED_TRACE(fault);
      EXPECT_EQ(std::count(found.begin(), found.end(), fault), 1);
    }
  }
  machine().Run({"rm", "-f", settings});
  machine().Must({"systemctl", "restart", "gravix"});
}

TEST_F(PackagedService, ADatabaseItsUserCannotWriteIsAWarningAtStartAndFailsPut) {
  // As an administrator who copied the database in as root and forgot the
  // README's chgrp and chmod.
  struct Restore {
    const GravixMachine& machine;
    ~Restore() {
      machine.Run({"chgrp", "gravix", GravixMachine::kDatabase});
      machine.Run({"chmod", "0660", GravixMachine::kDatabase});
      machine.Run({"systemctl", "restart", "gravix"});
    }
  } restore{machine()};
  const std::string database = GravixMachine::kDatabase;
  const std::string warning = "the database " + database +
                              " is not writable by user gravix: PUT requests will fail "
                              "(Permission denied)";
  const std::string failure = "Gravix UpdateStatusXDB SQLite exception: 8";
  const std::size_t warningsBefore = WithMessage(machine().Journal(), "Gravix: " + warning).size();
  const std::size_t failuresBefore = WithMessage(machine().Journal(), failure).size();
  machine().Must({"chown", "root:root", database});
  machine().Must({"chmod", "0644", database});
  machine().Must({"systemctl", "restart", "gravix"});

  // One warning entry of this start, and the same words in the status line.
  std::vector<JournalEntry> warnings;
  EXPECT_TRUE(WaitUntil(
      [&] {
        warnings = WithMessage(machine().Journal(), "Gravix: " + warning);
        return warnings.size() > warningsBefore;
      },
      15s))
      << "no warning in journalctl -u gravix";
  ASSERT_EQ(warnings.size(), warningsBefore + 1);
  EXPECT_EQ(warnings.back()["PRIORITY"], "4");
  EXPECT_EQ(warnings.back()["SYSLOG_IDENTIFIER"], "Gravix");
  EXPECT_EQ(warnings.back()["GRAVIX_EVENT_TYPE"], "2");
  EXPECT_EQ(machine().UnitProperty("StatusText"),
            "listening on port " + std::to_string(machine().port()) + ", database " + database +
                "; warning: " + warning);
  // Reads still work.
  const CommandResult summary = machine().Client({"summary", "XP0003"});
  EXPECT_EQ(summary.exitCode, 0) << summary.Describe();

  // The PUT fails as foretold; its entry keeps its text and carries
  // SQLite's words and the database as fields of their own.
  const std::string status = "SELECT status FROM xpstatus_tbl WHERE experimentid = 'XP0003'";
  const std::string before = machine().Sql(status);
  const CommandResult put = machine().Client({"put", "XP0003", "checked"});
  EXPECT_NE(put.exitCode, 0) << put.Describe();
  EXPECT_EQ(machine().Sql(status), before);
  std::vector<JournalEntry> failures;
  EXPECT_TRUE(WaitUntil(
      [&] {
        failures = WithMessage(machine().Journal(), failure);
        return failures.size() > failuresBefore;
      },
      15s))
      << "no entry \"" << failure << "\" in journalctl -u gravix";
  ASSERT_EQ(failures.size(), failuresBefore + 1);
  const struct {
    const char* field;
    std::string value;
  } fields[] = {
      {"GRAVIX_SQLITE_MESSAGE", "attempt to write a readonly database"},
      {"GRAVIX_DATABASE", database},
      {"PRIORITY", "3"},
      {"GRAVIX_EVENT_TYPE", "1"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    ASSERT_EQ(failures.back().count(f.field), 1u);
    EXPECT_EQ(failures.back().at(f.field), f.value);
  }
}

TEST_F(PackagedService, IsRestartedAfterItsProcessIsKilled) {
  const std::string pid = machine().UnitProperty("MainPID");
  const int restarts = std::stoi(machine().UnitProperty("NRestarts"));
  ASSERT_NE(pid, "0");
  machine().Must({"kill", "-9", pid});

  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string now = machine().UnitProperty("MainPID");
        return now != "0" && now != pid && machine().UnitProperty("ActiveState") == "active";
      },
      30s))
      << machine().Run({"systemctl", "status", "--no-pager", "gravix"}).out;
  EXPECT_EQ(std::stoi(machine().UnitProperty("NRestarts")), restarts + 1);
  const CommandResult run = machine().Client({"summary", "XP0001"});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.out, machine().Sql("SELECT summary FROM xp_tbl WHERE experimentid = 'XP0001'"));
}

TEST_F(PackagedService, StopEndsWithinItsWaitWhileAClientIsConnected) {
  RawClient idle(machine().port());
  ASSERT_EQ(idle.Handshake(GravixMachine::kPassword), 0);
  const std::string timeout = machine().UnitProperty("TimeoutStopUSec");

  const CommandResult stop = machine().Run({"systemctl", "stop", "gravix"});
  EXPECT_EQ(stop.exitCode, 0) << stop.Describe();
  // Short of systemd's 20 s limit (which would end it by SIGKILL), with
  // room for a loaded machine.
  EXPECT_LT(stop.elapsed, 15s) << "systemctl stop took " << stop.elapsed.count() << " ms; limit "
                               << timeout;
  EXPECT_EQ(machine().UnitProperty("ActiveState"), "inactive");
  EXPECT_EQ(machine().UnitProperty("Result"), "success");
  EXPECT_TRUE(idle.WaitClosed(5s));
  EXPECT_FALSE(machine().Accepts());
  EXPECT_NE(machine().Run({"pgrep", "-u", "gravix"}).exitCode, 0)
      << "a process of user gravix is left";
  std::printf("[ figure   ] systemctl stop with an idle client: %lld ms\n",
              static_cast<long long>(stop.elapsed.count()));
}

TEST_F(PackagedService, IsReadyWhenSystemctlStartReturns) {
  machine().Must({"systemctl", "stop", "gravix"});
  const CommandResult start = machine().Run({"systemctl", "start", "gravix"});
  ASSERT_EQ(start.exitCode, 0) << start.Describe();
  // Type=notify: start returns once the service said READY=1, which it says
  // only when it listens. No waiting here.
  EXPECT_TRUE(machine().Accepts());
  EXPECT_EQ(machine().UnitProperty("ActiveState"), "active");
  EXPECT_LT(start.elapsed, 30s);
  std::printf("[ figure   ] systemctl start to ready: %lld ms\n",
              static_cast<long long>(start.elapsed.count()));
  RecordProperty("start_to_ready_ms", static_cast<int>(start.elapsed.count()));
}

TEST_F(PackagedService, AFailedStartIsRecordedAndNotRetried) {
  const std::string port = std::to_string(machine().port());
  const struct {
    const char* what;
    bool takePort;        // something else listens on the service's port
    const char* lanPort;  // lan1 of the settings while the start runs
  } cases[] = {
      {"port in use", true, ""},
      {"port that is no number", false, "51O07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine().Must({"systemctl", "stop", "gravix"});
    std::optional<PortTaker> taker;
    if (c.takePort) {
      taker.emplace(machine().port());
      ASSERT_TRUE(taker->ok()) << "cannot take port " << port;
    }
    if (*c.lanPort != '\0')
      machine().Sql(std::string("UPDATE lan_tbl SET lan1 = '") + c.lanPort + "'");
    const int restarts = std::stoi(machine().UnitProperty("NRestarts"));

    const CommandResult start = machine().Run({"systemctl", "start", "gravix"});
    EXPECT_NE(start.exitCode, 0) << start.Describe();
    EXPECT_EQ(machine().UnitProperty("ActiveState"), "failed");
    EXPECT_EQ(machine().UnitProperty("Result"), "exit-code");
    EXPECT_EQ(machine().UnitProperty("ExecMainStatus"), "1");
    // Exit status 1 prevents the restart: after more than the restart
    // delay it is still failed and was not started again.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(machine().UnitProperty("ActiveState"), "failed");
    EXPECT_EQ(std::stoi(machine().UnitProperty("NRestarts")), restarts);

    machine().Sql("UPDATE lan_tbl SET lan1 = '" + port + "'");
    machine().Run({"systemctl", "reset-failed", "gravix"});
  }
}

TEST_F(PackagedService, ReloadKeepsTheProcessAndItsClients) {
  const std::string pid = machine().UnitProperty("MainPID");
  RawClient idle(machine().port());
  ASSERT_EQ(idle.Handshake(GravixMachine::kPassword), 0);

  const CommandResult reload = machine().Run({"systemctl", "reload", "gravix"});
  EXPECT_EQ(reload.exitCode, 0) << reload.Describe();
  EXPECT_EQ(machine().UnitProperty("ActiveState"), "active");
  EXPECT_EQ(machine().UnitProperty("MainPID"), pid);
  EXPECT_FALSE(idle.WaitClosed(500ms)) << "the reload dropped a connected client";
  EXPECT_EQ(machine().Client({"summary", "XP0006"}).exitCode, 0);
}

TEST_F(PackagedService, WritesItsDebugLogIntoItsLogsFolder) {
  machine().Sql("UPDATE lan_tbl SET lan3 = '1'");
  machine().Must({"systemctl", "restart", "gravix"});
  const CommandResult run = machine().Client({"summary", "XP0007"});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();

  // The program's own folder is read-only under the unit; the log goes to
  // LogsDirectory=, owned by the service's user.
  const std::string log = "/var/log/gravix/GravixDebug.txt";
  EXPECT_TRUE(WaitUntil(
      [&] {
        return machine().Run({"grep", "-q", "CONNECT OK", log}).exitCode == 0;
      },
      30s))
      << machine().Run({"ls", "-l", "/var/log/gravix"}).out;
  EXPECT_EQ(machine().Must({"stat", "-c", "%U", log}), "gravix\n");
  EXPECT_NE(machine().Run({"test", "-e", "/usr/sbin/GravixDebug.txt"}).exitCode, 0);

  machine().Sql("UPDATE lan_tbl SET lan3 = '0'");
  machine().Must({"systemctl", "restart", "gravix"});
}

TEST_F(PackagedService, OnlyTheGravixGroupMayChangeTheLabDatabase) {
  // An administrator who is not root joins the group gravix to save the
  // settings with gravixcfg.
  if (machine().Run({"id", "labadmin"}).exitCode != 0) {
    machine().Must({"useradd", "--no-create-home", "--groups", "gravix", "labadmin"});
  }
  const std::string update = "UPDATE lan_tbl SET lan4 = lan4";
  const struct {
    const char* user;
    int exitCode;
  } cases[] = {{"labadmin", 0}, {"nobody", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const CommandResult run =
        machine().Run({"setpriv", std::string("--reuid=") + c.user, "--regid=nogroup",
                       "--init-groups", "--", "sqlite3", GravixMachine::kDatabase, update});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
  }
  // The database keeps its group and mode, so the service still writes it.
  EXPECT_EQ(machine().Must({"stat", "-c", "%a %G", GravixMachine::kDatabase}), "660 gravix\n");
  const CommandResult put = machine().Client({"put", "XP0008", "done"});
  EXPECT_EQ(put.exitCode, 0) << put.Describe();
}

TEST_F(PackagedService, UnitPassesVerifyAndTheSecurityReview) {
  const CommandResult verify =
      machine().Run({"systemd-analyze", "verify", GravixMachine::kUnitFile});
  EXPECT_EQ(verify.exitCode, 0) << verify.Describe();
  // Other units of the image may draw remarks; none may concern ours.
  EXPECT_EQ(verify.err.find("gravix"), std::string::npos) << verify.err;

  const CommandResult security =
      machine().Run({"systemd-analyze", "security", "--no-pager", "gravix.service"});
  const std::string marker = "Overall exposure level for gravix.service: ";
  const std::size_t at = security.out.find(marker);
  ASSERT_NE(at, std::string::npos) << security.Describe();
  const double exposure = std::stod(security.out.substr(at + marker.size()));
  EXPECT_LT(exposure, 3.0) << security.out;
  std::printf("[ figure   ] systemd-analyze security exposure: %.1f\n", exposure);
  RecordProperty("exposure", std::to_string(exposure));
}

}  // namespace
}  // namespace gravix::test
