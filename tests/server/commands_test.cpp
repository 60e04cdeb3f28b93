// The GET, PUT and PASS handlers on their own: each request line of a table
// is served over one end of a socket pair, with a command context over a
// real lab database and no listener, and the reply bytes, the events and
// the stored rows are checked. Expected bytes come from SQLite directly.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrasekey.h"
#include "common/passphrases.h"
#include "platform/posix/uniquefd.h"
#include "protocol/replycodes.h"
#include "server/commandcontext.h"
#include "server/getcommand.h"
#include "server/passcommand.h"
#include "server/putcommand.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

using namespace std::string_literals;

// Keeps the event entries as "ERROR text" / "WARNING text"; debug lines are
// not written (the context's debug flag is off).
class RecordingLog : public ServiceLog {
 public:
  // Type 2 is written as WARNING and every other type as ERROR; the lock lets handlers on other
  // threads record safely.
  void WriteEventLog(std::string_view text, int type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back((type == 2 ? "WARNING " : "ERROR ") + std::string(text));
  }
  // The extra fields are ignored, so both overloads produce the same entry text.
  void WriteEventLog(std::string_view text, int type, const EventFields&) override {
    WriteEventLog(text, type);
  }
  // The context's debug flag is off, so any debug line at all fails the test.
  void WriteDebugLog(std::string_view text) override {
    ADD_FAILURE() << "debug line with debugging off: " << text;
  }
  // The entries since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns the entries and leaves the list empty, so each case sees only the events it caused.
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The service's cipher: one key at a time.
class BlowfishCipher : public PassphraseCipher {
 public:
  // GenerateKey and DecryptString run under one lock, so another caller cannot change the key
  // between the two. This always reports success.
  bool DecryptWithPassphrase(std::string_view passphrase, std::string_view text,
                             std::string& plain) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cipher_.GenerateKey(passphrase);
    plain = cipher_.DecryptString(text);
    return true;
  }
  PassphraseKey DerivePassphraseKey(std::string_view passphrase) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cipher_.GenerateKey(passphrase);
    return PassphraseKey(cipher_.Key());
  }

 private:
  std::mutex mutex_;
  Blowfish cipher_;
};

class CommandsTest : public ::testing::Test {
 protected:
  // dbPath_ uses dir_, and context_ holds references to dbPath_, log_, cipher_, limits_, metrics_
  // and passphrase_. These depend on the members being declared in that order, with context_ last.
  CommandsTest()
      : dbPath_(MakeLabDatabase(dir_.path())),
        context_{.query = {dbPath_, false, log_, cipher_, limits_, metrics_},
                 .experimentPassphrase = passphrase_,
                 .countedStringTimeLimit = std::chrono::milliseconds(5000),
                 .recordStreamLimits = {},
                 .recordQueryBetweenPasses = {}} {}

  // Serves `line` as the handler of its command word would on a connection
  // whose client sent `follows` after it, and returns every byte the
  // client receives until the server's end closes.
  std::string Serve(const std::string& line, const std::string& follows = {}) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    UniqueFd client(fds[1]);
    // The follow-up bytes are queued on the client end before the handler runs, so the handler
    // reads them as if the client sent them after the line.
    if (!follows.empty() && ::write(client.get(), follows.data(), follows.size()) !=
                                static_cast<ssize_t>(follows.size())) {
      throw std::runtime_error("write");
    }
    std::string received;
    // The reply is drained at the same time as the handler writes, so a large reply cannot fill
    // the socket buffer and block it. The loop ends when read returns 0 once the server's end
    // closes.
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(client.get(), buffer, sizeof buffer)) > 0) received.append(buffer, n);
    });
    {
      TcpConnection connection(fds[0], "127.0.0.1", 40000);
      const struct {
        const char* word;
        void (*serve)(CommandContext&, TcpCommand&);
      } handlers[] = {{"GET", ServeGet}, {"PUT", ServePut}, {"PASS", ServePass}};
      bool served = false;
      for (const auto& h : handlers) {
        std::string_view params;
        // The first handler whose word matches serves the line; "get dbapi=..." in the cases shows
        // the match ignores case. A line that matches no handler fails the test.
        if (!MatchCommand(line, h.word, &params)) continue;
        TcpCommand command{line, SplitParams(params), connection};
        h.serve(context_, command);
        served = true;
        break;
      }
      EXPECT_TRUE(served) << line;
    }  // the server's end closes here
    reader.join();
    return received;
  }

  std::optional<std::string> StatusOf(const std::string& id) {
    const std::vector<SqlRow> rows =
        QueryRows(dbPath_, "select status from xpstatus_tbl where experimentid = '" + id + "';");
    // No row gives nullopt, which the UnknownId case expects because a PUT must not create a row.
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
  }

  TempDir dir_;
  const std::string dbPath_;
  const std::string passphrase_ = JoinExperimentPassphrase();
  RecordingLog log_;
  BlowfishCipher cipher_;
  QueryLimits limits_{ServerLimits{}};
  ServerMetrics metrics_;
  CommandContext context_;
};

std::string Records(const std::string& db, const std::string& select, int columns) {
  // Builds the expected reply bytes straight from SQLite rows with the given column count, for
  // example 7 for xp_tbl.
  return ExpectedStream(QueryRows(db, select), columns);
}

TEST_F(CommandsTest, RepliesEventsAndStoredRowsFollowEachRequest) {
  const std::string& db = dbPath_;
  const std::string sqliteError = "ERROR Gravix LoadFromXDB SQLite exception: 1";
  struct Case {
    const char* name;
    std::string line;
    std::string follows;  // what the client sent after the line
    std::string reply;
    std::vector<std::string> events;
    // An experiment's status afterwards (empty id: not checked).
    std::string statusId;
    std::optional<std::string> status;
  };
  const std::string summary =
      QueryRows(db, "select summary from xp_tbl where experimentid = 'XP0001';")[0][0].value_or("");
  const std::string password = "Experiment XP0002 password, keep it safe";
  const std::optional<std::string> unchecked;
  // Cases run in order on the same database. Only the PUT cases change it, and each checks just
  // its own experiment's status. The failing PUTs expect XP0003 to stay "planned".
  const std::vector<Case> cases = {
      // GET
      {"SummaryOfAnExperiment",
       "GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c",
       "",
       Item(0) + Counted(summary),
       {},
       "",
       unchecked},
      {"SummaryOfAnUnknownId",
       "GET DBAPI=SUMMARY_FIELD ID=XP9999 a b c",
       "",
       Item(0) + Item(0),
       {},
       "",
       unchecked},
      {"DoneExperiments",
       "GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c d",
       "",
       Records(db, "select * from xp_tbl where status = 'done';", 7),
       {},
       "",
       unchecked},
      {"OneExperiment",
       "get dbapi=experiment_record id=XP0003 a b c",
       "",
       Records(db, "select * from xp_tbl where experimentid = 'XP0003';", 7),
       {},
       "",
       unchecked},
      {"NoMeasurements",
       "GET DBAPI=MEASUREMENT_RECORDS ID=XP0001 XTRA1=DEV9 XTRA2=P a",
       "",
       Item(0),
       {},
       "",
       unchecked},
      {"OpenCallTwoPairs",
       "GET DBAPI=OPENCALL2 TBL=xp_tbl COUNTFLD=xpid KEY=status CONDITION=done KEY1=xpid "
       "CONDITION1=1",
       "",
       Records(db, "select * from xp_tbl where status = 'done' and xpid = '1';", 7),
       {},
       "",
       unchecked},
      {"OpenCallWithoutItsPair",
       "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid a b c",
       "",
       Item(-203),
       {},
       "",
       unchecked},
      {"OpenCallOnNoTable",
       "GET DBAPI=OPENCALL0 TBL=no_tbl COUNTFLD=id a b",
       "",
       Item(-201),
       {sqliteError},
       "",
       unchecked},
      {"FourParameters",
       "GET DBAPI=SUMMARY_FIELD ID=XP0001 a b",
       "",
       Item(-203),
       {},
       "",
       unchecked},
      {"UnknownKind", "GET DBAPI=EVERYTHING a b c d", "", Item(-202), {}, "", unchecked},
      {"NulInTheLine",
       "GET DBAPI=SUMMARY_FIELD ID=XP0001\0x a b c"s,
       "",
       Item(-203),
       {},
       "",
       unchecked},
      {"EmptyPassphrase",
       "GET DBAPI=SUMMARY_FIELD ID=XP0001 PW=yes b c",
       Item(0),
       Item(-205),
       {},
       "",
       unchecked},
      // PUT
      {"SetsTheStatus",
       "PUT DBAPI=UPDATE_STATUS ID=XP0002 XTRA1=checked XTRA2=",
       "",
       Item(0),
       {},
       "XP0002",
       "checked"},
      {"UnknownId",
       "PUT DBAPI=UPDATE_STATUS ID=XP9999 XTRA1=x XTRA2=",
       "",
       Item(-201),
       {},
       "XP9999",
       std::nullopt},
      {"OtherKind",
       "PUT DBAPI=SET_STATUS ID=XP0003 XTRA1=x XTRA2=",
       "",
       Item(-202),
       {},
       "XP0003",
       "planned"},
      {"NulInTheStatus",
       "PUT DBAPI=UPDATE_STATUS ID=XP0003 XTRA1=x\0y XTRA2="s,
       "",
       Item(-203),
       {},
       "XP0003",
       "planned"},
      {"ThreeParameters",
       "PUT DBAPI=UPDATE_STATUS ID=XP0003 XTRA1=x",
       "",
       Item(-203),
       {},
       "XP0003",
       "planned"},
      // PASS
      {"RightPassword", "PASS ID=XP0002", Counted(password), Item(0), {}, "", unchecked},
      {"OtherExperimentsPassword",
       "PASS ID=XP0003",
       Counted(password),
       Item(-102),
       {},
       "",
       unchecked},
      {"ShortText", "PASS ID=XP0002", Counted("short"), Item(-102), {}, "", unchecked},
      {"EmptyText", "PASS ID=XP0002", Item(0), Item(-205), {}, "", unchecked},
      {"MissingId", "PASS X=XP0002", Counted(password), Item(-203), {}, "", unchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Serve(c.line, c.follows), c.reply);
    EXPECT_EQ(log_.Take(), c.events);
    // The status is checked only when a case names an experiment.
    if (!c.statusId.empty()) {
      EXPECT_EQ(StatusOf(c.statusId), c.status);
    }
  }
}

TEST_F(CommandsTest, AMissingDatabaseIsAnsweredAndLoggedByEachOperation) {
  // Removing the database file makes every operation below fail its first lookup.
  ASSERT_EQ(::unlink(dbPath_.c_str()), 0);
  const std::string password = "Experiment XP0002 password, keep it safe";
  const struct {
    std::string line;
    std::string follows;
    std::vector<std::string> events;
  } cases[] = {
      {"GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c",
       "",
       {"ERROR Gravix LoadFromXDB can't find database file"}},
      {"GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c",
       "",
       {"ERROR Gravix LoadSummaryFromXDB can't find database file"}},
      {"PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=x XTRA2=",
       "",
       {"ERROR Gravix UpdateStatusXDB can't find database file"}},
      {"PASS ID=XP0001",
       Counted(password),
       {"ERROR Gravix LoadPassFromXDB can't find database file", "ERROR -201"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Every command answers kReplyDatabaseFailed (-201). PASS also logs that code as a second
    // event.
    EXPECT_EQ(Serve(c.line, c.follows), Item(kReplyDatabaseFailed));
    EXPECT_EQ(log_.Take(), c.events);
  }
}

}  // namespace
}  // namespace gravix::test
