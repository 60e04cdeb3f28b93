// PUT and PASS against the real gravixsrv: their checks in order, the
// database effects read back with SQLite, the failures and their events.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/servicelogs.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

// The password the lab database is expected to hold for an experiment, such as "Experiment XP0001
// password, keep it safe" for XP0001. The PASS cases that answer 0 rely on it matching the stored
// one byte for byte.
std::string PasswordOf(const std::string& id) {
  return "Experiment " + id + " password, keep it safe";
}

// Encrypts with the labdb tool's encrypt command and the joined experiment passphrase. A nonzero
// exit throws with the tool's error output, and the last byte of the output is dropped before the
// text is returned.
std::string EncryptForExperiments(const std::string& plain) {
  const LabDbResult result =
      RunLabDb({"encrypt", "--passphrase", JoinExperimentPassphrase(), "--", plain});
  if (result.exitCode != 0) throw std::runtime_error("cannot encrypt: " + result.err);
  return result.out.substr(0, result.out.size() - 1);
}

// Reads the status of the first row with this experiment id, or nullopt when no row has it.
std::optional<std::string> StatusOf(const std::string& db, const std::string& id) {
  const std::vector<SqlRow> rows =
      QueryRows(db, "select status from xpstatus_tbl where experimentid = '" + id + "';");
  if (rows.empty()) return std::nullopt;
  return rows[0][0];
}

// All cases run on one connection in order, so each case sees what the earlier ones wrote:
// FourParameters changes XP0001 to checked, and SameValueAgain still answers 0. A DBAPI kind other
// than UPDATE_STATUS answers -202 even with an empty ID. An empty or missing kind, ID or XTRA1, or
// fewer than four parameters, answers -203. An id with no row answers -201.
TEST(PutTest, ChecksInOrderAndUpdatesTheStatus) {
  using namespace std::string_literals;
  // A row whose id is the text (NULL) is added. IdNullText then shows that this id is refused with
  // -201 although a row matches it, and that row keeps its status orig.
  LabService service({}, [](const std::string& db) {
    QueryRows(db, "insert into xpstatus_tbl(experimentid, status) values('(NULL)', 'orig');");
  });
  const std::string db = service.dbPath();
  // Cases that must change nothing name a row whose status is already known, so any stray write
  // shows.
  const struct {
    const char* name;
    std::string line;
    std::int32_t reply;
    const char* id;      // experiment whose status the case looks at
    const char* status;  // its status afterwards
  } cases[] = {
      {"ThreeParameters", "PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=checked", -203, "XP0001",
       "done"},
      {"FourParameters", "PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=checked XTRA2=", 0, "XP0001",
       "checked"},
      {"SameValueAgain", "PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=checked XTRA2=x", 0, "XP0001",
       "checked"},
      {"LowerCase", "put dbapi=update_status id=XP0002 xtra1=lower x", 0, "XP0002", "lower"},
      {"RunsOfBlanks", "PUT   DBAPI=UPDATE_STATUS   ID=XP0003    XTRA1=spaced   XTRA2=1  ", 0,
       "XP0003", "spaced"},
      {"QuoteInStatus", "PUT DBAPI=UPDATE_STATUS ID=XP0005 XTRA1=it's XTRA2=", 0, "XP0005", "it's"},
      {"EqualsInStatus", "PUT DBAPI=UPDATE_STATUS ID=XP0006 XTRA1=a=b XTRA2=", 0, "XP0006", "a=b"},
      {"OtherKind", "PUT DBAPI=SET_STATUS ID=XP0004 XTRA1=x XTRA2=", -202, "XP0004", "done"},
      {"KindBeforeId", "PUT DBAPI=NOPE ID= XTRA1= XTRA2=", -202, "XP0004", "done"},
      {"EmptyKind", "PUT DBAPI= ID=XP0004 XTRA1=x XTRA2=", -203, "XP0004", "done"},
      {"MissingKind", "PUT ID=XP0004 XTRA1=x XTRA2= Y=", -203, "XP0004", "done"},
      {"EmptyId", "PUT DBAPI=UPDATE_STATUS ID= XTRA1=x XTRA2=", -203, "XP0004", "done"},
      {"EmptyStatus", "PUT DBAPI=UPDATE_STATUS ID=XP0004 XTRA1= XTRA2=", -203, "XP0004", "done"},
      {"IdNullText", "PUT DBAPI=UPDATE_STATUS ID=(NULL) XTRA1=x XTRA2=", -201, "(NULL)", "orig"},
      {"UnknownId", "PUT DBAPI=UPDATE_STATUS ID=XP9999 XTRA1=x XTRA2=", -201, "XP0004", "done"},
      {"QuoteInId", "PUT DBAPI=UPDATE_STATUS ID=XP0004'-- XTRA1=x XTRA2=", -201, "XP0004", "done"},
      // A NUL byte anywhere in the line: -203 and nothing written, whatever
      // the value would read up to the NUL.
      {"NulInStatus", "PUT DBAPI=UPDATE_STATUS ID=XP0007 XTRA1=done\0evil XTRA2="s, -203, "XP0007",
       "done"},
      {"NulEndsStatus", "PUT DBAPI=UPDATE_STATUS ID=XP0007 XTRA1=checked\0 XTRA2="s, -203, "XP0007",
       "done"},
      {"NulInId", "PUT DBAPI=UPDATE_STATUS ID=XP0007\0junk XTRA1=checked XTRA2="s, -203, "XP0007",
       "done"},
      {"NulInUnusedXtra2", "PUT DBAPI=UPDATE_STATUS ID=XP0007 XTRA1=checked XTRA2=\0"s, -203,
       "XP0007", "done"},
      {"NulInKindBeforeTheKindIsChecked", "PUT DBAPI=UPDATE_STATUS\0 ID=XP0007 XTRA1=x XTRA2="s,
       -203, "XP0007", "done"},
      {"NulAsAFifthParameter", "PUT DBAPI=UPDATE_STATUS ID=XP0007 XTRA1=checked XTRA2= \0"s, -203,
       "XP0007", "done"},
  };
  std::unique_ptr<RawClient> client = service.Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client->SendLine(c.line);
    EXPECT_EQ(client->ReadInteger(), c.reply);
    EXPECT_EQ(StatusOf(db, c.id), std::optional<std::string>(c.status));
  }
  // UnknownId answered -201 without inserting a row for the unknown id.
  EXPECT_EQ(StatusOf(db, "XP9999"), std::nullopt);  // nothing was inserted
  // None of the refusals above writes an event, not even the -201 for an unknown id.
  EXPECT_EQ(service.Events(), std::vector<std::string>{});
}

// A missing row, a dropped table and a vanished database file all answer -201 while the connection
// stays usable. Only the last two write events, and a second connection is then served normally.
TEST(PutTest, FailuresAnswer201AndReleaseTheSection) {
  LabService service;
  const std::string db = service.dbPath();
  const std::string put = "PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=x XTRA2=";
  std::unique_ptr<RawClient> first = service.Connect();

  // With the rows deleted, XP0001 is just an unknown id: -201 and no event.
  QueryRows(db, "delete from xpstatus_tbl;");
  first->SendLine(put);
  EXPECT_EQ(first->ReadInteger(), -201);
  EXPECT_EQ(service.Events(), std::vector<std::string>{});

  // Without the table the statement fails with SQLite's generic error code 1, which the event
  // names.
  QueryRows(db, "drop table xpstatus_tbl;");
  first->SendLine(put);
  EXPECT_EQ(first->ReadInteger(), -201);
  EXPECT_TRUE(WaitUntil([&] {
    return service.Events() ==
           std::vector<std::string>{"ERROR Gravix: Gravix UpdateStatusXDB SQLite exception: 1"};
  }));

  // Another connection is served normally once the table is back.
  QueryRows(db,
            "create table xpstatus_tbl(experimentid text, status text);"
            "insert into xpstatus_tbl values('XP0001', 'done');");
  std::unique_ptr<RawClient> second = service.Connect();
  second->SendLine(put);
  EXPECT_EQ(second->ReadInteger(), 0);
  EXPECT_EQ(StatusOf(db, "XP0001"), std::optional<std::string>("x"));

  // With the file renamed away, the event reports that the database file cannot be found, exactly
  // once.
  std::filesystem::rename(db, db + ".away");
  second->SendLine(put);
  EXPECT_EQ(second->ReadInteger(), -201);
  EXPECT_TRUE(WaitUntil([&] {
    return CountOf(service.Events(),
                   "ERROR Gravix: Gravix UpdateStatusXDB can't find database file") == 1;
  }));
}

// An exclusive transaction on another SQLite connection blocks the write. PUT answers -201 once
// its busy wait runs out, and the event names SQLITE_BUSY, code 5.
TEST(PutTest, LockedDatabaseAnswers201AfterTheBusyWait) {
  LabService service;
  const std::string db = service.dbPath();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "begin exclusive transaction;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::unique_ptr<RawClient> client = service.Connect();
  client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=x XTRA2=");
  EXPECT_EQ(client->ReadInteger(), -201);
  // The lock is released before the next PUT, which then writes y on the same connection.
  sqlite3_exec(holder, "rollback;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(WaitUntil([&] {
    return service.Events() ==
           std::vector<std::string>{"ERROR Gravix: Gravix UpdateStatusXDB SQLite exception: 5"};
  }));
  client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=y XTRA2=");
  EXPECT_EQ(client->ReadInteger(), 0);
  EXPECT_EQ(StatusOf(db, "XP0001"), std::optional<std::string>("y"));
}

// PASS carries the ID on its line and the password as a counted string after it. The reply is 0
// only when the password equals the stored one whole. A 31-byte password gets -102 even when it is
// right. An empty or negative length gets -205, and an unusable stored value gets -204. A line
// without an ID, or with a NUL byte, gets -203 before any password is read.
TEST(PassTest, ComparesWithTheStoredPassword) {
  using namespace std::string_literals;
  const std::string password31 = "thirty-one bytes of a password!";
  ASSERT_EQ(password31.size(), 31u);
  // A stored password with a NUL byte after 36 bytes: only the whole bytes
  // confirm it, never the text up to the NUL.
  const std::string withNul = "thirty-six bytes before the NUL byte\0and after it"s;
  // The 36 bytes before the NUL, sent alone in StoredWithNulUpToIt, must not be taken as the
  // password.
  const std::string beforeNul = withNul.substr(0, withNul.find('\0'));
  ASSERT_EQ(beforeNul.size(), 36u);
  // XPNUL is encrypted here with Blowfish rather than by the labdb tool, since a command-line
  // argument ends at its first NUL byte. The other rows give a NULL, an empty and a non-base64
  // stored value.
  LabService service({}, [&](const std::string& db) {
    Blowfish cipher;
    cipher.GenerateKey(JoinExperimentPassphrase());
    QueryRows(db,
              "insert into xppw_tbl(experimentid, password) values"
              "('XP31', '" +
                  EncryptForExperiments(password31) +
                  "'),"
                  "('XPNUL', '" +
                  cipher.EncryptString(withNul) +
                  "'),"
                  "('XPNULL', NULL), ('XPEMPTY', ''), ('XPBAD', 'not base64 at all!');");
  });
  const std::string right = PasswordOf("XP0001");
  // The after field holds the bytes sent after the line: a counted password, an item of length -3,
  // or nothing when the case ends before a password is read.
  const struct {
    const char* name;
    std::string line;
    std::string after;
    std::int32_t reply;
  } cases[] = {
      {"Right", "PASS ID=XP0001", Counted(right), 0},
      {"LowerCaseCommandAndName", "pass id=XP0002", Counted(PasswordOf("XP0002")), 0},
      {"ExtraParameters", "PASS ID=XP0001 OTHER=1 x", Counted(right), 0},
      {"OtherExperimentsPassword", "PASS ID=XP0002", Counted(right), -102},
      {"LetterCase", "PASS ID=XP0001", Counted("experiment XP0001 password, keep it safe"), -102},
      {"Longer", "PASS ID=XP0001", Counted(right + " "), -102},
      {"ThirtyOneBytesEvenWhenRight", "PASS ID=XP31", Counted(password31), -102},
      {"Empty", "PASS ID=XP0001", Counted(""), -205},
      {"NegativeLength", "PASS ID=XP0001", Item(-3), -205},
      {"NulByteAfterIt", "PASS ID=XP0001", Counted(right + "\0"s), -102},
      {"StoredWithNulWhole", "PASS ID=XPNUL", Counted(withNul), 0},
      {"StoredWithNulUpToIt", "PASS ID=XPNUL", Counted(beforeNul), -102},
      {"UnknownExperiment", "PASS ID=NOPE", Counted(right), -204},
      {"NullStoredPassword", "PASS ID=XPNULL", Counted(right), -204},
      {"EmptyStoredPassword", "PASS ID=XPEMPTY", Counted(right), -204},
      {"StoredTextNotBase64", "PASS ID=XPBAD", Counted(right), -204},
      // Without an ID the counted string is not read: none is sent.
      {"CommandAlone", "PASS", "", -203},
      {"NoId", "PASS FOO=1", "", -203},
      {"EmptyId", "PASS ID=", "", -203},
      // A NUL byte in the line is answered as a missing ID is: before the
      // counted string is read.
      {"NulInId", "PASS ID=XP0001\0junk"s, "", -203},
      {"NulEndsId", "PASS ID=XP0001\0"s, "", -203},
      {"NulAfterId", "PASS ID=XP0001 \0"s, "", -203},
      {"NulWithoutId", "PASS FOO=\0"s, "", -203},
  };
  std::unique_ptr<RawClient> client = service.Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client->SendLine(c.line);
    client->Send(c.after);
    EXPECT_EQ(client->ReadInteger(), c.reply);
    // A known request right after shows that exactly the case's bytes were
    // read and answered.
    client->SendLine("PASS ID=XP0003");
    // Had a case left bytes unread or read too many, this request would be read out of step and
    // would not answer 0. The ASSERT then ends the loop.
    client->SendCountedString(PasswordOf("XP0003"));
    ASSERT_EQ(client->ReadInteger(), 0);
  }
  EXPECT_EQ(service.Events(), std::vector<std::string>{});
}

// An empty table only answers -204. A dropped table or a missing file answers -201 and writes two
// events: the SQLite failure, then the -201 itself.
TEST(PassTest, FailuresAnswer201WithTwoEvents) {
  LabService service;
  const std::string db = service.dbPath();
  std::unique_ptr<RawClient> client = service.Connect();
  const std::string right = PasswordOf("XP0001");

  QueryRows(db, "delete from xppw_tbl;");
  client->SendLine("PASS ID=XP0001");
  client->SendCountedString(right);
  EXPECT_EQ(client->ReadInteger(), -204);  // nothing stored: nothing decrypts

  QueryRows(db, "drop table xppw_tbl;");
  client->SendLine("PASS ID=XP0001");
  client->SendCountedString(right);
  EXPECT_EQ(client->ReadInteger(), -201);

  std::filesystem::rename(db, db + ".away");
  client->SendLine("PASS ID=XP0001");
  client->SendCountedString(right);
  EXPECT_EQ(client->ReadInteger(), -201);
  // A short password is refused before the database is looked for.
  client->SendLine("PASS ID=XP0001");
  // The short password is answered -102 while the file is still gone, and no event follows.
  client->SendCountedString(right.substr(0, 31));
  EXPECT_EQ(client->ReadInteger(), -102);

  const std::vector<std::string> expected{
      "ERROR Gravix: Gravix LoadPassFromXDB SQLite exception: 1", "ERROR Gravix: -201",
      "ERROR Gravix: Gravix LoadPassFromXDB can't find database file", "ERROR Gravix: -201"};
  EXPECT_TRUE(WaitUntil([&] { return service.Events() == expected; }));
  // Checked again so that a failure prints both lists, which the wait alone does not.
  EXPECT_EQ(service.Events(), expected);
}

// After the handshake, the successful PUT leaves a Recv and a SEND line and the refused PUT only
// its Recv line. The PASS request leaves only PASSWORD VALIDATION.
TEST(PutPassTest, DebugLines) {
  LabService service({"--debug"});
  {
    std::unique_ptr<RawClient> client = service.Connect();
    client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=x XTRA2=");
    EXPECT_EQ(client->ReadInteger(), 0);
    client->SendLine("PUT DBAPI=UPDATE_STATUS ID=XP9999 XTRA1=x XTRA2=");
    EXPECT_EQ(client->ReadInteger(), -201);
    client->SendLine("PASS ID=XP0001");
    client->SendCountedString(PasswordOf("XP0001"));
    EXPECT_EQ(client->ReadInteger(), 0);
  }
  // The client closed at the end of the block above. Waiting for DISCONNECT CLIENT makes the debug
  // list complete before it is compared.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(service.Debug(), "DISCONNECT CLIENT") == 1; }));
  const std::vector<std::string> debug = service.Debug();
  // Only the lines after CONNECT OK are compared.
  auto it = std::find(debug.begin(), debug.end(), "CONNECT OK");
  ASSERT_NE(it, debug.end());
  const std::vector<std::string> expected{
      "Recv: PUT DBAPI=UPDATE_STATUS ID=XP0001 XTRA1=x XTRA2=", "SEND: 0",
      "Recv: PUT DBAPI=UPDATE_STATUS ID=XP9999 XTRA1=x XTRA2=", "PASSWORD VALIDATION",
      "DISCONNECT CLIENT"};
  EXPECT_EQ(std::vector<std::string>(it + 1, debug.end()), expected);
}

}  // namespace
}  // namespace gravix::test
