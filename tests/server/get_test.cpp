// GET against the real gravixsrv: the order of its checks, every request
// kind, the exact bytes of the result streams, secure requests, failures
// after a partial stream, and the debug lines and events they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/blowfish.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/servicelogs.h"

namespace gravix::test {
namespace {

// Passphrase used to decrypt stored wellmeasure values, both through the labdb tool and as the
// counted passphrase sent after secure GET lines.
const char* const kMeasurePassphrase = "MeasureKey2026";

// Tables the lab application does not have, for the stream's corner cases.
void AddFixtureTables(const std::string& db) {
  // Corner-case tables: t3's one row has a NULL between two values, empty_tbl has no rows,
  // nulls_tbl's v is NULL in both rows, and zero_tbl's v is text with a zero byte inside. The
  // update picks offset 1 in xpmeasureid order, so the first row of that group still decrypts and
  // a partial stream comes before -204.
  QueryRows(
      db,
      "create table t3(a, b, c); insert into t3 values(7, NULL, 'ab');"
      "create table empty_tbl(x);"
      "create table nulls_tbl(k, v); insert into nulls_tbl values('a', NULL), ('b', NULL);"
      "create table zero_tbl(id, v); insert into zero_tbl values(1, cast(x'610062' as text));"
      // The second measurement of XP0050 on DEV1/P cannot be decrypted.
      "update xpmeasure_tbl set wellmeasure = NULL where xpmeasureid = "
      "(select xpmeasureid from xpmeasure_tbl where experimentid = 'XP0050' and "
      "deviceid = 'DEV1' and primaryorsecondary = 'P' order by xpmeasureid limit 1 offset 1);");
}

// Runs the labdb decrypt tool on one stored value. A nonzero exit throws with the tool's stderr,
// which fails whichever case computes its reply through it.
std::string Decrypt(const std::string& cipher) {
  const LabDbResult result =
      RunLabDb({"decrypt", "--passphrase", kMeasurePassphrase, "--", cipher});
  if (result.exitCode != 0)
    throw std::runtime_error("cannot decrypt " + cipher + ": " + result.err);
  return result.out.substr(0, result.out.size() - 1);  // without the newline
}

// The rows of `sql` with the column wellmeasure (index 5) decrypted.
std::vector<SqlRow> DecryptedMeasurements(const std::string& db, const std::string& sql) {
  std::vector<SqlRow> rows = QueryRows(db, sql);
  // value() throws std::bad_optional_access on a NULL wellmeasure, so every row of `sql` must hold
  // one.
  for (SqlRow& row : rows) row[5] = Decrypt(row[5].value());
  return rows;
}

// The stream of the measurement rows of `sql` for a secure request under
// `passphrase`, computed with the cipher component itself: the rows up to the
// first value that does not decrypt, then -204.
std::string SecureStreamUnder(const std::string& passphrase, const std::string& db,
                              const std::string& sql) {
  Blowfish cipher;
  cipher.GenerateKey(passphrase);
  const std::vector<SqlRow> rows = QueryRows(db, sql);
  // The header counts every row of `sql`, even when the stream later stops at -204. The 6 is
  // xpmeasure_tbl's column count.
  std::string out = Item(static_cast<std::int32_t>(rows.size())) + Item(6);
  for (const SqlRow& row : rows) {
    for (int i = 0; i < 6; ++i) {
      if (i != 5) {
        // NULLs go out as empty counted strings, as NullValuesAreEmpty also expects.
        out += Counted(row[i].value_or(""));
        continue;
      }
      // Only column 5 is decrypted. A throw from DecryptString ends the stream after that row's
      // first five values, with -204 in place of the sixth.
      try {
        out += Counted(cipher.DecryptString(row[i].value_or("")));
      } catch (const std::exception&) {
        return out + Item(-204);
      }
    }
  }
  return out;
}

// reply computes the expected bytes from the database path when the case runs, so expectations
// follow the fixture's data instead of fixed values.
struct GetCase {
  const char* name;
  std::string line;
  std::string after;  // bytes sent right after the line
  std::function<std::string(const std::string& db)> reply;
};

// The whole expected reply is this one integer, as for error codes and for requests that match
// nothing.
std::function<std::string(const std::string&)> Code(std::int32_t code) {
  return [code](const std::string&) { return Item(code); };
}

// Expected stream of the rows of `sql`. The column count is passed in explicitly: 7 for xp_tbl, 6
// for xpmeasure_tbl, 2 for xpstatus_tbl.
std::function<std::string(const std::string&)> Rows(std::string sql, int columns) {
  return
      [sql, columns](const std::string& db) { return ExpectedStream(QueryRows(db, sql), columns); };
}

// A summary reply is 0 followed by one counted string. A NULL summary and an unknown id both
// expect the empty string. The id is pasted into the SQL between quotes, so it must contain none.
std::function<std::string(const std::string&)> Summary(std::string id) {
  return [id](const std::string& db) {
    const std::vector<SqlRow> rows =
        QueryRows(db, "select summary from xp_tbl where experimentid = '" + id + "';");
    const std::string summary = rows.empty() || !rows[0][0] ? "" : *rows[0][0];
    return Item(0) + Counted(summary);
  };
}

const std::string kDoneRows = "select * from xp_tbl where status = 'done';";
const std::string kXp1 = "select * from xp_tbl where experimentid = 'XP0001';";

// The cases run in this order on one connection, and together they show the server's order of
// checks. Fewer than five parameters after GET, an empty or missing DBAPI, or a NUL byte anywhere
// give -203 before the kind is looked at. An unknown kind gives -202. Next, each kind's required
// parameters give -203. SQLite failures give -201, and no match gives 0. Parameters need no "=",
// blanks may repeat, lower-case command, keys and kind are accepted, and of two IDs the first
// wins.
std::vector<GetCase> Cases() {
  using namespace std::string_literals;
  // Secure cases: PW=YES in any letter case makes the server read a counted passphrase before it
  // checks the kind. A zero or negative length answers -205. A secure request on a table other
  // than xpmeasure_tbl gets plain rows.
  const std::string secret = Counted(kMeasurePassphrase);
  return {
      // Parameter count and the checks before the kind.
      {"CommandAlone", "GET", "", Code(-203)},
      {"FourParameters", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 TBL= COUNTFLD=", "", Code(-203)},
      {"OnlyTheKind", "GET DBAPI=EXPERIMENTS_DONE_RECORDS", "", Code(-203)},
      {"KindWithEmptyParameters", "GET DBAPI=EXPERIMENTS_DONE_RECORDS A= B= C= D=", "",
       Rows(kDoneRows, 7)},
      {"ParametersWithoutEquals", "GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c d", "",
       Rows(kDoneRows, 7)},
      {"RunsOfBlanks", "GET   DBAPI=EXPERIMENT_RECORD    ID=XP0001  a  b  c  ", "", Rows(kXp1, 7)},
      {"EmptyKind", "GET DBAPI= ID=XP0001 a b c", "", Code(-203)},
      {"MissingKind", "GET ID=XP0001 a b c d", "", Code(-203)},
      {"UnknownKind", "GET DBAPI=NOSUCH a b c d", "", Code(-202)},
      {"OpenCallFive", "GET DBAPI=OPENCALL5 TBL=xp_tbl COUNTFLD=xpid a b", "", Code(-202)},
      // Required parameters per kind, tested in order.
      {"RecordWithoutId", "GET DBAPI=EXPERIMENT_RECORD ID= a b c", "", Code(-203)},
      {"SummaryWithoutId", "GET DBAPI=SUMMARY_FIELD a b c d", "", Code(-203)},
      {"MeasurementsWithoutXtra1", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0001 XTRA2=P a b", "",
       Code(-203)},
      {"MeasurementsWithoutXtra2", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0001 XTRA1=DEV1 XTRA2= a",
       "", Code(-203)},
      {"OpenCallWithoutCountColumn", "GET DBAPI=OPENCALL0 TBL=xp_tbl a b c", "", Code(-203)},
      {"OpenCall2WithoutCondition1",
       "GET DBAPI=OPENCALL2 TBL=xp_tbl COUNTFLD=xpid KEY=status CONDITION=done KEY1=xpid", "",
       Code(-203)},
      {"OpenCall4WithoutKey3",
       "GET DBAPI=OPENCALL4 TBL=xp_tbl COUNTFLD=xpid KEY=a CONDITION=1 KEY1=b CONDITION1=2 "
       "KEY2=c CONDITION2=3 CONDITION3=4",
       "", Code(-203)},
      // Every kind.
      {"DoneRecords", "GET DBAPI=EXPERIMENTS_DONE_RECORDS ID= TBL= COUNTFLD= KEY=", "",
       Rows(kDoneRows, 7)},
      {"ExperimentRecord", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 TBL= COUNTFLD= KEY=", "",
       Rows(kXp1, 7)},
      {"LowerCaseEverything", "get dbapi=experiment_record id=XP0003 tbl= countfld= key=", "",
       Rows("select * from xp_tbl where experimentid = 'XP0003';", 7)},
      {"FirstOfTwoIds", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 ID=XP0002 a b", "", Rows(kXp1, 7)},
      {"NoSuchExperiment", "GET DBAPI=EXPERIMENT_RECORD ID=XP9999 a b c", "", Code(0)},
      {"Measurements", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002 XTRA1=DEV2 XTRA2=S a b", "",
       Rows("select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' "
            "and primaryorsecondary = 'S';",
            6)},
      {"Summary", "GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c", "", Summary("XP0001")},
      {"SummaryNull", "GET DBAPI=SUMMARY_FIELD ID=XP0002 a b c", "", Summary("XP0002")},
      {"SummaryUnknownId", "GET DBAPI=SUMMARY_FIELD ID=NOPE a b c", "", Summary("NOPE")},
      {"OpenCall0", "GET DBAPI=OPENCALL0 TBL=xpstatus_tbl COUNTFLD=experimentid a b", "",
       Rows("select * from xpstatus_tbl;", 2)},
      {"OpenCall0CountStar", "GET DBAPI=OPENCALL0 TBL=xpstatus_tbl COUNTFLD=* a b", "",
       Rows("select * from xpstatus_tbl;", 2)},
      {"OpenCall1QuoteInCondition",
       "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=operator CONDITION=O'Brien a", "",
       Rows("select * from xp_tbl where operator = 'O''Brien';", 7)},
      {"OpenCall1NoMatch",
       "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=experimentid CONDITION=NOPE a", "",
       Code(0)},
      {"OpenCall2",
       "GET DBAPI=OPENCALL2 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid KEY=experimentid "
       "CONDITION=XP0002 KEY1=deviceid CONDITION1=DEV2",
       "",
       Rows("select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2';", 6)},
      {"OpenCall3",
       "GET DBAPI=OPENCALL3 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid KEY=experimentid "
       "CONDITION=XP0002 KEY1=deviceid CONDITION1=DEV2 KEY2=primaryorsecondary CONDITION2=P",
       "",
       Rows("select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' "
            "and primaryorsecondary = 'P';",
            6)},
      {"OpenCall4",
       "GET DBAPI=OPENCALL4 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid KEY=experimentid "
       "CONDITION=XP0002 KEY1=deviceid CONDITION1=DEV2 KEY2=primaryorsecondary CONDITION2=P "
       "KEY3=well CONDITION3=A3",
       "",
       Rows("select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' "
            "and primaryorsecondary = 'P' and well = 'A3';",
            6)},
      {"OpenCallLowerCase",
       "GET dbapi=opencall1 tbl=xp_tbl countfld=xpid key=status condition=done a", "",
       Rows(kDoneRows, 7)},
      {"UnusedPairsIgnored",
       "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=status CONDITION=done KEY1=nosuch "
       "CONDITION1=1",
       "", Rows(kDoneRows, 7)},
      // The stream's corner cases.
      {"ThreeColumnExample", "GET DBAPI=OPENCALL0 TBL=t3 COUNTFLD=a x y", "",
       [](const std::string&) {
         // Raw bytes, written independently of Item and Counted, for t3's one row with its NULL in
         // the middle: 23 bytes.
         return std::string(
             "\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x01\x37\x00\x00\x00\x00"
             "\x00\x00\x00\x02\x61\x62",
             23);
       }},
      {"EmptyTable", "GET DBAPI=OPENCALL0 TBL=empty_tbl COUNTFLD=x a b", "", Code(0)},
      {"CountColumnNullEverywhere", "GET DBAPI=OPENCALL0 TBL=nulls_tbl COUNTFLD=v a b", "",
       Code(0)},
      {"NullValuesAreEmpty", "GET DBAPI=OPENCALL0 TBL=nulls_tbl COUNTFLD=k a b", "",
       [](const std::string&) {
         // Two rows of two columns; each NULL in v is a zero length with no bytes after it.
         return Item(2) + Item(2) + Counted("a") + Item(0) + Counted("b") + Item(0);
       }},
      {"ValueEndsAtZeroByte", "GET DBAPI=OPENCALL0 TBL=zero_tbl COUNTFLD=id a b", "",
       [](const std::string&) { return Item(1) + Item(2) + Counted("1") + Counted("a"); }},
      {"MissingTable", "GET DBAPI=OPENCALL0 TBL=nosuch_tbl COUNTFLD=x a b", "", Code(-201)},
      {"MissingCountColumn", "GET DBAPI=OPENCALL0 TBL=xp_tbl COUNTFLD=nosuch a b", "", Code(-201)},
      {"MissingKeyColumn", "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=nosuch CONDITION=1 a",
       "", Code(-201)},
      // A NUL byte anywhere in the line makes it unusable: SQLite would read
      // a value only up to it. A secure request's passphrase is read first.
      {"NulInId", "GET DBAPI=EXPERIMENT_RECORD ID=XP0002\0junk a b c"s, "", Code(-203)},
      {"NulEndsId", "GET DBAPI=EXPERIMENT_RECORD ID=XP0002\0 a b c"s, "", Code(-203)},
      {"NulInSummaryId", "GET DBAPI=SUMMARY_FIELD ID=XP0001\0x a b c"s, "", Code(-203)},
      {"NulInCondition",
       "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=status CONDITION=done\0x a"s, "",
       Code(-203)},
      {"NulInTable", "GET DBAPI=OPENCALL0 TBL=xp_tbl\0x COUNTFLD=xpid a b"s, "", Code(-203)},
      {"NulInKindBeforeTheKindIsChecked", "GET DBAPI=NOSUCH\0 a b c d"s, "", Code(-203)},
      {"NulInUnusedParameter", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a\0 b c"s, "", Code(-203)},
      {"NulAsAParameter", "GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c \0"s, "", Code(-203)},
      {"NulSecureReadsThePassphraseFirst",
       "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002\0 XTRA1=DEV2 XTRA2=S PW=YES a"s, secret,
       Code(-203)},
      // PW is judged by its whole value: "YES" and a NUL byte is no secure
      // request, so no passphrase is read.
      {"NulAfterPwYes", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES\0 a b"s, "", Code(-203)},
      {"NulSecureWithEmptyPassphrase", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001\0 PW=YES a b"s,
       Item(0), Code(-203)},
      // Secure requests: the passphrase is read before the kind is looked at.
      {"SecureSummary", "GET DBAPI=SUMMARY_FIELD ID=XP0001 PW=yes a b", Counted("ignored"),
       Summary("XP0001")},
      {"SecureEmptyKind", "GET DBAPI= PW=YES a b c", Counted("pp"), Code(-203)},
      {"SecureUnknownKind", "GET DBAPI=NOSUCH PW=Yes a b c", Counted("pp"), Code(-202)},
      {"SecureEmptyPassphrase", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES a b", Item(0),
       Code(-205)},
      {"SecureNegativeLength", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES a b", Item(-7),
       Code(-205)},
      {"NotSecure", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=no a b", "", Rows(kXp1, 7)},
      {"SecureOtherTable", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES a b", secret,
       Rows(kXp1, 7)},
      {"SecureMeasurements", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002 XTRA1=DEV2 XTRA2=S PW=YES a",
       secret,
       [](const std::string& db) {
         // Only wellmeasure is expected decrypted. The expectation comes from the labdb tool, not
         // the server's cipher, so the two must agree.
         return ExpectedStream(
             DecryptedMeasurements(db,
                                   "select * from xpmeasure_tbl where experimentid = 'XP0002' and "
                                   "deviceid = 'DEV2' and primaryorsecondary = 'S';"),
             6);
       }},
      {"SecureOpenCallOnMeasurements",
       "GET DBAPI=OPENCALL1 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid KEY=experimentid "
       "CONDITION=XP0003 PW=YES",
       secret,
       [](const std::string& db) {
         // OPENCALL1 on xpmeasure_tbl decrypts just like MEASUREMENT_RECORDS. Spelled
         // XPMEASURE_TBL, the same query gets the stored values undecrypted, as
         // SecureTableNameInCapitals expects.
         return ExpectedStream(
             DecryptedMeasurements(db,
                                   "select * from xpmeasure_tbl where experimentid = 'XP0003';"),
             6);
       }},
      // The passphrase is used whole: bytes after a NUL byte change the key.
      {"SecurePassphraseWithNul",
       "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002 XTRA1=DEV2 XTRA2=S PW=YES a",
       Counted(kMeasurePassphrase + "\0x"s),
       [](const std::string& db) {
         const std::string sql =
             "select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' "
             "and primaryorsecondary = 'S';";
         // The key is built from every byte of the passphrase, the NUL and "x" included.
         const std::string whole = SecureStreamUnder(kMeasurePassphrase + "\0x"s, db, sql);
         // If both keys produced the same stream, the case could not tell whether the bytes after
         // the NUL were used, so it throws instead of passing.
         if (whole == SecureStreamUnder(kMeasurePassphrase, db, sql)) {
           throw std::runtime_error("the two passphrases decrypt alike; the case shows nothing");
         }
         return whole;
       }},
      {"SecureTableNameInCapitals",
       "GET DBAPI=OPENCALL1 TBL=XPMEASURE_TBL COUNTFLD=xpmeasureid KEY=experimentid "
       "CONDITION=XP0003 PW=YES",
       secret, Rows("select * from xpmeasure_tbl where experimentid = 'XP0003';", 6)},
      {"DecryptionFailsAfterPartialStream",
       "GET DBAPI=MEASUREMENT_RECORDS ID=XP0050 XTRA1=DEV1 XTRA2=P PW=YES a", secret,
       [](const std::string& db) {
         // The rows before the undecryptable value, then -204.
         const std::vector<SqlRow> rows = QueryRows(
             db,
             "select * from xpmeasure_tbl where experimentid = 'XP0050' and deviceid = 'DEV1' "
             "and primaryorsecondary = 'P';");
         // As in SecureStreamUnder, the header counts all matching rows even though the stream
         // stops at the NULL one.
         std::string out = Item(static_cast<std::int32_t>(rows.size())) + Item(6);
         for (const SqlRow& row : rows) {
           for (int i = 0; i < 6; ++i) {
             // A NULL wellmeasure cannot be decrypted, so -204 follows that row's first five
             // values.
             if (i == 5 && !row[i]) return out + Item(-204);
             out += Counted(i == 5 ? Decrypt(*row[i]) : row[i].value_or(""));
           }
         }
         // Reached only when no matching row is NULL, so a changed fixture fails instead of
         // passing with a full stream.
         throw std::runtime_error("the fixture has no NULL wellmeasure for XP0050");
       }},
  };
}

// Every case runs on one connection, followed by a known request: a case
// that read or sent a byte too many or too few would upset that one.
TEST(GetRequestTest, EveryCaseAnswersExactlyAndKeepsTheConnection) {
  // AddFixtureTables runs on the service's database and supplies the tables the corner cases
  // query.
  LabService service({}, AddFixtureTables);
  std::unique_ptr<RawClient> client = service.Connect();
  const std::string sentinelLine = "GET DBAPI=SUMMARY_FIELD ID=XP0003 a b c";
  // Computed once and expected again after every case.
  const std::string sentinel = Summary("XP0003")(service.dbPath());
  for (const GetCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Computed from the same database file the server reads.
    const std::string expected = c.reply(service.dbPath());
    client->SendLine(c.line);
    client->Send(c.after);
    // ReadExact takes exactly the expected length. A byte too many or too few shifts into the
    // sentinel's read below.
    EXPECT_EQ(client->ReadExact(expected.size()), expected);
    client->SendLine(sentinelLine);
    // ASSERT, because once the stream is out of step, every later case would fail for the wrong
    // reason.
    ASSERT_EQ(client->ReadExact(sentinel.size()), sentinel);
  }
}

TEST(GetRequestTest, FailuresLeaveTheirEvents) {
  LabService service;
  std::unique_ptr<RawClient> client = service.Connect();
  // Each SQLite failure is one event with SQLite's code, not its message.
  const char* const failing[] = {
      "GET DBAPI=OPENCALL0 TBL=nosuch_tbl COUNTFLD=x a b",
      "GET DBAPI=OPENCALL0 TBL=xp_tbl COUNTFLD=nosuch a b",
      "GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=nosuch CONDITION=1 a",
  };
  int expectedEvents = 0;
  for (const char* line : failing) {
    SCOPED_TRACE(line);
    client->SendLine(line);
    // All three fail inside SQLite: a missing table, a missing count column, and a missing key
    // column.
    EXPECT_EQ(client->ReadInteger(), -201);
    ++expectedEvents;
    // Comparing with the running total shows each failure adds exactly one event, carrying
    // SQLite's generic error code 1.
    EXPECT_TRUE(WaitUntil([&] {
      return CountOf(service.Events(), "ERROR Gravix: Gravix LoadFromXDB SQLite exception: 1") ==
             expectedEvents;
    }));
  }

  // With the database gone, both operations report it and answer -201.
  std::filesystem::rename(service.dbPath(), service.dbPath() + ".away");
  client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c");
  EXPECT_EQ(client->ReadInteger(), -201);
  client->SendLine("GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c");
  EXPECT_EQ(client->ReadInteger(), -201);
  // Each path names its own loader in the event, so one event of each kind is expected.
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> events = service.Events();
    return CountOf(events, "ERROR Gravix: Gravix LoadFromXDB can't find database file") == 1 &&
           CountOf(events, "ERROR Gravix: Gravix LoadSummaryFromXDB can't find database file") == 1;
  }));
}

// A counted string a command reads that announces more than a megabyte
// closes the connection without a reply; the event says why.
TEST(GetRequestTest, OverlongCountedStringsInCommandsCloseTheConnection) {
  LabService service;
  // Both a secure GET and PASS read a counted string after their line.
  const char* const lines[] = {
      "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES a b",
      "PASS ID=XP0001",
  };
  int closed = 0;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    std::unique_ptr<RawClient> client = service.Connect();
    client->SendLine(line);
    // 1048577 announces one byte more than the 1048576 accepted.
    client->Send(Item(1048577) + "abc");
    EXPECT_TRUE(client->WaitClosed());  // and not a byte before the close
    ++closed;
    EXPECT_TRUE(WaitUntil([&] {
      return CountOf(service.Events(),
                     "ERROR Gravix: TCP Exception: Counted string too long: 1048577 bytes "
                     "announced, at most 1048576 accepted.") == closed;
    }));
  }
}

TEST(GetRequestTest, SummaryOfAnEmptyExperimentTable) {
  // The summary is asked of an empty xp_tbl.
  LabService service({}, [](const std::string& db) { QueryRows(db, "delete from xp_tbl;"); });
  std::unique_ptr<RawClient> client = service.Connect();
  client->SendLine("GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c");
  // An empty xp_tbl still answers 0 and an empty counted string, like an unknown id.
  EXPECT_EQ(client->ReadInteger(), 0);
  EXPECT_EQ(client->ReadCountedString(), "");
}

// The debug lines of each request, between its "Recv: " line and the next.
TEST(GetRequestTest, DebugLinesFollowEachRequest) {
  LabService service({"--debug"}, AddFixtureTables);
  const std::string db = service.dbPath();
  const std::vector<SqlRow> xp1 = QueryRows(db, kXp1);
  const std::vector<SqlRow> measures = QueryRows(
      db,
      "select * from xpmeasure_tbl where experimentid = 'XP0001' and deviceid = 'DEV1' and "
      "primaryorsecondary = 'P';");
  const char* const measureColumns[] = {"xpmeasureid",        "experimentid", "deviceid",
                                        "primaryorsecondary", "well",         "wellmeasure"};
  // A record reply logs the row count, the column count and then each value as SEND lines, with
  // NULLs as empty.
  std::vector<std::string> xp1Lines{"SEND: 1", "SEND: 7"};
  for (const auto& v : xp1[0]) xp1Lines.push_back("SEND: " + v.value_or(""));
  // A secure request logs SECURE FLAG SET after the header and before the values.
  std::vector<std::string> secureXp1Lines{"SEND: 1", "SEND: 7", "SECURE FLAG SET"};
  for (const auto& v : xp1[0]) secureXp1Lines.push_back("SEND: " + v.value_or(""));
  // "SEND: 2" presumes the fixture has two XP0001/DEV1/P measurements. In a measurement stream
  // each value is preceded by its column name, and wellmeasure is logged decrypted.
  std::vector<std::string> measureLines{"SEND: 2", "SEND: 6", "SECURE FLAG SET"};
  for (const SqlRow& row : measures) {
    for (int i = 0; i < 6; ++i) {
      measureLines.push_back(measureColumns[i]);
      measureLines.push_back("SEND: " + (i == 5 ? Decrypt(*row[i]) : row[i].value_or("")));
    }
  }
  // Expected lines per request: an empty table and an unknown kind log nothing, an OPENCALL with
  // no match logs SEND: 0, and a summary logs only the summary value, column 4 of xp_tbl.
  const struct {
    std::string line;
    std::string after;
    std::vector<std::string> lines;
  } cases[] = {
      {"GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c", "", xp1Lines},
      {"GET DBAPI=OPENCALL0 TBL=empty_tbl COUNTFLD=x a b", "", {}},
      {"GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY=experimentid CONDITION=NOPE a",
       "",
       {"SEND: 0"}},
      {"GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c", "", {"SEND: " + xp1[0][4].value_or("")}},
      {"GET DBAPI=EXPERIMENT_RECORD ID=XP0001 PW=YES a b", Counted("x"), secureXp1Lines},
      {"GET DBAPI=MEASUREMENT_RECORDS ID=XP0001 XTRA1=DEV1 XTRA2=P PW=YES a",
       Counted(kMeasurePassphrase), measureLines},
      {"GET DBAPI=NOSUCH a b c d", "", {}},
  };
  {
    std::unique_ptr<RawClient> client = service.Connect();
    for (const auto& c : cases) {
      client->SendLine(c.line);
      client->Send(c.after);
      // Reads the reply, so each request is finished before the next one is sent.
      ReadStream(*client);
      // A summary reply's counted string follows its integer and is read separately.
      if (c.line.find("SUMMARY") != std::string::npos) client->ReadCountedString();
    }
  }
  // Leaving the block above destroyed the client. Its DISCONNECT CLIENT marks the end of the last
  // request's lines.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(service.Debug(), "DISCONNECT CLIENT") == 1; }));
  const std::vector<std::string> debug = service.Debug();
  // Messages up to CONNECT OK are skipped, and the first request's Recv must follow it directly.
  auto it = std::find(debug.begin(), debug.end(), "CONNECT OK");
  ASSERT_NE(it, debug.end());
  ++it;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NE(it, debug.end());
    EXPECT_EQ(*it, "Recv: " + c.line);
    ++it;
    // A request's lines run up to the next Recv or the DISCONNECT.
    auto next = std::find_if(it, debug.end(), [](const std::string& m) {
      return m.rfind("Recv: ", 0) == 0 || m == "DISCONNECT CLIENT";
    });
    EXPECT_EQ(std::vector<std::string>(it, next), c.lines);
    it = next;
  }
}

TEST(GetRequestTest, WithoutDebugFlagNothingReachesTheDebugLog) {
  LabService service;
  {
    std::unique_ptr<RawClient> client = service.Connect();
    client->SendLine("GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c");
    ReadStream(*client);
    client->SendLine("GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c");
    ReadStream(*client);
    client->ReadCountedString();
  }
  // Exactly empty: without --debug, not even connect and disconnect messages are written.
  EXPECT_EQ(service.server().DebugLogText(), "");
}

}  // namespace
}  // namespace gravix::test
