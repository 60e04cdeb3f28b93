// gravix-labdb as a black box: the databases it writes are read back with
// SQLite and the cipher, and predicted from the rules its help text states.
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrases.h"
#include "platform/posix/programfolder.h"
#include "platform/posix/versionmarker.h"
#include "tests/support/commandrunner.h"
#include "tests/support/filetext.h"
#include "tests/support/labdb.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using gravix::test::LabDbResult;
using gravix::test::MakeLabDatabase;
using gravix::test::ReadFile;
using gravix::test::RunCommand;
using gravix::test::RunLabDb;
using gravix::test::TempDir;
using namespace std::string_literals;

using Value = std::optional<std::string>;  // nullopt for SQL NULL
using Row = std::vector<Value>;

// Deleter for the unique_ptr in Query, so the connection is closed on every way out of Query,
// including each of its throws.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Every row of `sql` on the database at `path`, opened read-only.
std::vector<Row> Query(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  // Read-only, so the checks never change the database they inspect, and a missing file fails to
  // open instead of being created. The handle is owned on the next line before rc is checked, so
  // it is still closed when the throw follows.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
  // Declared after db, so it is destroyed first: the statement is finalized before its connection
  // is closed.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
  std::vector<Row> rows;
  int step;
  // Collects rows until sqlite3_step stops returning SQLITE_ROW; the check after the loop then
  // tells a normal end (SQLITE_DONE) from an error.
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // SQL NULL becomes nullopt, so a test can tell it apart from an empty text or from the
      // literal text "(NULL)" that lan2 may hold.
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row.push_back(std::nullopt);
      } else {
        // Every non-NULL column is read as text, so integers compare as decimal strings: lanid 1
        // reads back as "1".
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        // The length comes from sqlite3_column_bytes, called after sqlite3_column_text so it
        // measures the text form; bytes past an embedded NUL are kept.
        row.push_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  if (step != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
  return rows;
}

std::string Scalar(const std::string& path, const std::string& sql) {
  const std::vector<Row> rows = Query(path, sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
  return *rows[0][0];
}

std::string Decrypt(std::string_view passphrase, const Value& cipher) {
  // A visible marker for SQL NULL, so a missing ciphertext fails the comparison instead of
  // dereferencing an empty optional.
  if (!cipher) return "<NULL>";
  Blowfish blowfish;
  // A fresh key is made from the passphrase on each call, so one Decrypt never depends on the key
  // of an earlier one.
  blowfish.GenerateKey(passphrase);
  return blowfish.DecryptString(*cipher);
}

// The sample as "gravix-labdb create --help" describes it.
std::string Id(long long i) {
  char text[32];
  // The width of 4 is a minimum: 7 gives "XP0007", while 10000 gives "XP10000".
  std::snprintf(text, sizeof text, "XP%04lld", i);
  return text;
}

// Cycles on i mod 3: 1 is done, 2 is running, 3 is planned. Among 1..50, the values with remainder
// 1 are 1, 4, ..., 49, which is 17 of them; that is the count of 'done' that
// ServiceStyleQueriesMatch expects.
std::string Status(long long i) { return i % 3 == 1 ? "done" : i % 3 == 2 ? "running" : "planned"; }

std::string Password(const std::string& id) {
  // For a four-digit id such as XP0001 the text is 40 characters long, which meets the
  // 32-character minimum checked below.
  return "Experiment " + id + " password, keep it safe";
}

std::string MeasureValue(long long j) {
  // Three decimals are taken from v mod 1000: j = 13 gives 102947 % 100000 = 2947, printed as
  // "2.947"; j = 500 gives 59500, printed as "59.500".
  const long long v = j * 7919 % 100000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", v / 1000, v % 1000);
  return text;
}

// Each test gets a fresh temporary folder in dir_. Tests that need one database per case make
// their own TempDir inside the loop.
class LabDbTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(LabDbTest, DefaultDatabaseHoldsTheSettingsRowAndFiftySampleExperiments) {
  const std::string db = MakeLabDatabase(dir_.path());
  ASSERT_TRUE(fs::exists(db));

  // The settings table holds exactly one row. Going by OptionsShapeTheSettingsRow, lan1 follows
  // --port, lan2 holds the encrypted server password and lan3 follows --debug; lan4 stays NULL.
  const std::vector<Row> lan = Query(db, "select lanid, lan1, lan2, lan3, lan4 from lan_tbl");
  ASSERT_EQ(lan.size(), 1u);
  EXPECT_EQ(lan[0][0], "1");
  EXPECT_EQ(lan[0][1], "51007");
  // lan2 is stored encrypted with the settings passphrase; it decrypts to the default server
  // password that create also prints.
  EXPECT_EQ(Decrypt(gravix::kSettingsPassphrase, lan[0][2]), "ravenbox");
  EXPECT_EQ(lan[0][3], "0");
  EXPECT_EQ(lan[0][4], std::nullopt);

  // "select *" returns the columns in table order. Column 1 is experimentid, 3 is status and 4 is
  // summary, matching the names used in ServiceStyleQueriesMatch.
  const std::vector<Row> xp = Query(db, "select * from xp_tbl order by xpid");
  ASSERT_EQ(xp.size(), 50u);
  const char* operators[] = {"O'Brien", "Lindqvist", "Okafor", "Duarte"};
  for (long long i = 1; i <= 50; ++i) {
    SCOPED_TRACE(i);
    const Row& row = xp[static_cast<std::size_t>(i - 1)];
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], Id(i));
    EXPECT_EQ(row[2], "Assay " + std::to_string(i));
    EXPECT_EQ(row[3], Status(i));
    // Only experiment 2 has a NULL summary. Every other summary contains an apostrophe, so the
    // tool's quoting of text in SQL is exercised.
    EXPECT_EQ(row[4], i == 2 ? Value() : Value("Plate assay of " + Id(i) + ": operator's notes"));
    // Operators repeat every four experiments: i = 5 uses index 0 again.
    EXPECT_EQ(row[5], operators[(i - 1) % 4]);
    char date[16];
    // The day runs 1..28 and then the month advances: i = 29 is the first with month 2 and day 1,
    // and i = 50 gets month 2, day 22.
    std::snprintf(date, sizeof date, "2026-%02lld-%02lld", (i - 1) / 28 % 12 + 1, (i - 1) % 28 + 1);
    EXPECT_EQ(row[6], date);
  }

  // Ordering by experimentid orders texts, but the zero-padded ids for 1..50 sort the same way as
  // their numbers, so index k holds experiment k + 1.
  const std::vector<Row> status =
      Query(db, "select experimentid, status from xpstatus_tbl order by experimentid");
  const std::vector<Row> passwords =
      Query(db, "select experimentid, password from xppw_tbl order by experimentid");
  ASSERT_EQ(status.size(), 50u);
  ASSERT_EQ(passwords.size(), 50u);
  for (long long i = 1; i <= 50; ++i) {
    SCOPED_TRACE(i);
    const auto k = static_cast<std::size_t>(i - 1);
    EXPECT_EQ(status[k][0], Id(i));
    EXPECT_EQ(status[k][1], Status(i));
    EXPECT_EQ(passwords[k][0], Id(i));
    // Experiment passwords use a passphrase built by JoinExperimentPassphrase, not the settings
    // passphrase.
    const std::string plain = Decrypt(gravix::JoinExperimentPassphrase(), passwords[k][1]);
    EXPECT_EQ(plain, Password(Id(i)));
    EXPECT_GE(plain.size(), 32u);
  }

  const std::vector<Row> measures = Query(db, "select * from xpmeasure_tbl order by xpmeasureid");
  ASSERT_EQ(measures.size(), 500u);
  for (long long j = 1; j <= 500; ++j) {
    SCOPED_TRACE(j);
    const Row& row = measures[static_cast<std::size_t>(j - 1)];
    ASSERT_EQ(row.size(), 6u);
    // k is the block of 50 rows that j falls in. Within each block the experiment ids run through
    // all 50 experiments once.
    const long long k = (j - 1) / 50;
    EXPECT_EQ(row[0], std::to_string(j));
    EXPECT_EQ(row[1], Id((j - 1) % 50 + 1));
    // Devices change every two blocks: k = 0 and 1 give DEV1, 2 and 3 give DEV2, 4 and 5 give
    // DEV3, and k = 6 gives DEV1 again.
    EXPECT_EQ(row[2], "DEV" + std::to_string(k / 2 % 3 + 1));
    // For XP0001, the rows with DEV1 and "P" are in blocks k = 0 and k = 6, which gives the count
    // of 2 expected by the service-style query.
    EXPECT_EQ(row[3], k % 2 == 0 ? "P" : "S");
    EXPECT_EQ(row[4],
              std::string(1, static_cast<char>('A' + k / 12 % 8)) + std::to_string(k % 12 + 1));
    EXPECT_EQ(Decrypt(gravix::kDefaultMeasurePassphrase, row[5]), MeasureValue(j));
  }
  // Pins the helper itself to a value worked out by hand (1 * 7919 = 7919), so an error in
  // MeasureValue cannot hide by matching an equal error in the tool.
  EXPECT_EQ(MeasureValue(1), "7.919");
}

// Runs queries written the way the service writes them. A single-quoted name such as 'lan_tbl' in
// the from clause is taken by SQLite as a table name.
TEST_F(LabDbTest, ServiceStyleQueriesMatch) {
  const std::string db = MakeLabDatabase(dir_.path());
  struct Case {
    std::string sql;
    std::string expected;
  };
  const Case cases[] = {
      // Keys are compared as texts, the way the service composes its SQL.
      {"select count(lanid) from 'lan_tbl';", "1"},
      {"select lan1 from 'lan_tbl' where lanid = '1';", "51007"},
      {"select count(*) from 'xp_tbl' where status = 'done';", "17"},
      {"select count(xpid) from 'xp_tbl' where experimentid = 'XP0007';", "1"},
      {"select summary from xp_tbl where experimentid = 'XP0002';", "<none>"},
      {"select count(*) from 'xpmeasure_tbl' where experimentid = 'XP0001' and deviceid = 'DEV1' "
       "and primaryorsecondary = 'P';",
       "2"},
      {"select count(*) from xpstatus_tbl where experimentid = 'XP0050';", "1"},
      {"select count(*) from sqlite_master where type = 'index' and tbl_name = 'xpmeasure_tbl';",
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Scalar keeps only the first column of the first row; every case here is written to return
    // one value.
    EXPECT_EQ(Scalar(db, c.sql), c.expected);
  }
}

TEST_F(LabDbTest, OptionsShapeTheSettingsRow) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Row> lan;  // lan1, lan2 decrypted (or as stored when "(NULL)"), lan3
  };
  const Case cases[] = {
      {"defaults", {}, {{"51007", "ravenbox", "0"}}},
      {"port, password, debug",
       {"--port", "52000", "--password", "it's secret", "--debug"},
       {{"52000", "it's secret", "1"}}},
      {"equals form", {"--port=49152", "--password=x"}, {{"49152", "x", "0"}}},
      {"password of 20 characters",
       {"--password", "abcdefghijklmnopqrst"},
       {{"51007", "abcdefghijklmnopqrst", "0"}}},
      {"no password", {"--no-lan-password"}, {{"51007", "(NULL)", "0"}}},
      {"empty password", {"--password", ""}, {{"51007", "(NULL)", "0"}}},
      {"empty lan", {"--empty-lan"}, {}},
  };
  // Each case gets its own folder, and small counts are appended so the databases are quick to
  // make.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--experiments", "2", "--measurements", "2"});
    const std::string db = MakeLabDatabase(dir.path(), args);
    std::vector<Row> lan;
    // The row is taken by value so that lan2 can be replaced with its plaintext in place.
    for (Row row : Query(db, "select lan1, lan2, lan3 from lan_tbl")) {
      // When there is no password, lan2 holds the literal text "(NULL)" rather than SQL NULL; an
      // empty --password gives the same result. --empty-lan leaves no row at all, so that case
      // expects an empty vector.
      if (row[1] != "(NULL)") row[1] = Decrypt(gravix::kSettingsPassphrase, row[1]);
      lan.push_back(row);
    }
    EXPECT_EQ(lan, c.lan);
  }
}

TEST_F(LabDbTest, CountsAndMeasurePassphrase) {
  struct Case {
    long long experiments;
    long long measurements;
  };
  // Case{0,0} makes no measurement rows, so the modulo by c.experiments below never runs with
  // zero. Case{10000,3} checks that ids grow past four digits.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{1, 5}, Case{3, 7}, Case{10000, 3}}) {
    SCOPED_TRACE(std::to_string(c.experiments) + "/" + std::to_string(c.measurements));
    TempDir dir;
    const std::string db = MakeLabDatabase(
        dir.path(), {"--experiments", std::to_string(c.experiments), "--measurements",
                     std::to_string(c.measurements), "--measure-passphrase", "-other key-"});
    EXPECT_EQ(Scalar(db, "select count(*) from xp_tbl"), std::to_string(c.experiments));
    EXPECT_EQ(Scalar(db, "select count(*) from xppw_tbl"), std::to_string(c.experiments));
    EXPECT_EQ(Scalar(db, "select count(*) from xpstatus_tbl"), std::to_string(c.experiments));
    EXPECT_EQ(Scalar(db, "select count(*) from xpmeasure_tbl"), std::to_string(c.measurements));
    if (c.experiments > 0) {
      // The highest xpid carries the id of the last experiment, for example XP10000.
      EXPECT_EQ(Scalar(db, "select experimentid from xp_tbl where xpid = " +
                               std::to_string(c.experiments)),
                Id(c.experiments));
    }
    for (const Row& row :
         Query(db, "select xpmeasureid, experimentid, wellmeasure from xpmeasure_tbl")) {
      const long long j = std::stoll(*row[0]);
      // Measurement j belongs to experiment (j - 1) % n + 1: with n = 3, j = 5 maps to XP0002 and
      // j = 7 maps to XP0001.
      EXPECT_EQ(row[1], Id((j - 1) % c.experiments + 1));
      // The measure passphrase begins with a dash, so the option must take it as a value and not
      // as another option.
      EXPECT_EQ(Decrypt("-other key-", row[2]), MeasureValue(j));
    }
  }
}

// The two databases are built in separate folders from the same options and must match row for
// row, including the settings row with its encrypted password.
TEST_F(LabDbTest, SameOptionsSameContents) {
  const std::vector<std::string> args = {"--experiments", "7", "--measurements", "30",
                                         "--password",    "p"};
  TempDir other;
  const std::string a = MakeLabDatabase(dir_.path(), args);
  const std::string b = MakeLabDatabase(other.path(), args);
  for (const char* table : {"lan_tbl", "xp_tbl", "xpmeasure_tbl", "xpstatus_tbl", "xppw_tbl"}) {
    SCOPED_TRACE(table);
    // Ordering by rowid compares the rows in insertion order, whatever the table's key is.
    const std::string sql = "select * from "s + table + " order by rowid";
    const std::vector<Row> rows = Query(a, sql);
    // Each table must be non-empty, so the equality is not trivially met by two empty results.
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, Query(b, sql));
  }
  // The create statement of xp_tbl is compared as well, so the schemas match and not only the
  // data.
  EXPECT_EQ(Scalar(a, "select sql from sqlite_master where name = 'xp_tbl'"),
            Scalar(b, "select sql from sqlite_master where name = 'xp_tbl'"));
}

TEST_F(LabDbTest, ExistingDatabaseIsKeptUnlessForced) {
  const std::string db =
      MakeLabDatabase(dir_.path(), {"--experiments", "2", "--measurements", "0"});
  const LabDbResult refused = RunLabDb({"create", dir_.path(), "--experiments", "5"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  // The refused run exits with 1 and leaves the database untouched: it still has its 2
  // experiments.
  EXPECT_EQ(Scalar(db, "select count(*) from xp_tbl"), "2");

  // A journal left by the replaced database must not be rolled into the new one.
  std::ofstream(db + "-journal") << "stale journal of an earlier database";
  MakeLabDatabase(dir_.path(), {"--experiments", "5", "--force"});
  // The forced create must remove the stale journal, not apply it to the new file.
  EXPECT_FALSE(fs::exists(db + "-journal"));
  EXPECT_EQ(Scalar(db, "select count(*) from xp_tbl"), "5");
  // No partial file or journal is left beside the database (the stand-in
  // program file of the lab application may be).
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    // The lab program file may stay in the folder; any other leftover, such as a temporary
    // database, would show up in names.
    if (entry.path().filename() != "Sterova.exe") names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Vennor.sqb"});
}

TEST_F(LabDbTest, MissingFolderIsMade) {
  const std::string folder = dir_.path() + "/a/b";
  // Both a and b are missing before the run; the tool has to make the whole chain of folders.
  const std::string db = MakeLabDatabase(folder, {"--experiments", "1", "--measurements", "1"});
  EXPECT_EQ(Scalar(db, "select experimentid from xpmeasure_tbl"), "XP0001");
}

TEST_F(LabDbTest, UsageErrorsExitWithTwo) {
  const std::string folder = dir_.path() + "/db";
  // Each case is a usage error: a missing or extra operand, an unknown option, an invalid or
  // out-of-range count, a missing option value, measurements without experiments, a value given to
  // the --debug flag, encrypt without its passphrase or with two texts, or a text starting with a
  // dash given without "--".
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"create"},
      {"create", folder, folder + "2"},
      {"create", folder, "--bogus"},
      {"create", folder, "--experiments", "abc"},
      {"create", folder, "--experiments", "-1"},
      {"create", folder, "--experiments", "99999999999"},
      {"create", folder, "--measurements"},
      {"create", folder, "--experiments", "0", "--measurements", "1"},
      {"create", folder, "--debug=1"},
      {"encrypt", "text"},
      {"encrypt", "--passphrase", "p"},
      {"encrypt", "--passphrase", "p", "a", "b"},
      {"encrypt", "--passphrase", "p", "-text"},
      {"decrypt", "--passphrase"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    SCOPED_TRACE(line);
    const LabDbResult r = RunLabDb(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("gravix-labdb: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // No case may make the folder, so arguments are checked before any file is touched.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LabDbTest, HelpForTheToolAndEachCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"--help"}, "decrypt --passphrase P [--] TEXT"},
      {{"create", "--help"}, "XP0001"},
      {{"create", "--help"}, "--measure-passphrase P"},
      {{"encrypt", "--help"}, "Usage: gravix-labdb encrypt"},
      {{"decrypt", "--help"}, "Invalid file format"},
  };
  // Help goes to standard output with exit code 0 and nothing on standard error; each case checks
  // one text that the help must contain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const LabDbResult r = RunLabDb(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(LabDbTest, VersionAndShortHelpDoNothingElse) {
  const struct {
    std::vector<std::string> args;
    std::string out;  // the whole of standard output; empty: starts with the usage
  } cases[] = {
      {{"--version"}, "gravix-labdb "s + GRAVIX_FILE_VERSION + "\n"},
      {{"-V"}, "gravix-labdb "s + GRAVIX_FILE_VERSION + "\n"},
      // Whatever follows is not looked at: no database is made.
      {{"--version", "create", dir_.path() + "/made"},
       "gravix-labdb "s + GRAVIX_FILE_VERSION + "\n"},
      {{"-h"}, ""},
      {{"-h", "create", dir_.path() + "/made"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const LabDbResult r = RunLabDb(c.args);
    EXPECT_EQ(r.exitCode, 0);
    if (c.out.empty()) {
      // rfind with a start position of 0 is a starts-with test: the usage must open the output.
      EXPECT_EQ(r.out.rfind("Usage: gravix-labdb COMMAND", 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
  }
  // --version and -h end the run, so the create after them never runs.
  EXPECT_FALSE(fs::exists(dir_.path() + "/made"));
}

// Covers an empty passphrase and text, texts starting with a dash or equal to "--" (taken as text
// because they follow "--"), quotes and tabs, bytes above 0x7F, and a text longer than one cipher
// block.
TEST_F(LabDbTest, EncryptAndDecryptAgreeWithTheCipher) {
  struct Case {
    std::string passphrase;
    std::string text;
  };
  const Case cases[] = {
      {"p", "ravenbox"},
      {"", ""},
      {std::string(gravix::kSettingsPassphrase), "-starts with a dash"},
      {"--", "--"},
      {"with blanks and 'quotes'", "text with \"quotes\" and\ttab"},
      {"\xE9t\xE9", "caf\xE9 \xFF\x80"},
      {"x", std::string(100, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase + " / " + c.text);
    Blowfish cipher;
    cipher.GenerateKey(c.passphrase);
    // The expected ciphertext comes from the same Blowfish class, so the tool's output must match
    // it byte for byte, which needs the same key and text to always give the same ciphertext.
    const std::string expected = cipher.EncryptString(c.text);

    const LabDbResult enc = RunLabDb({"encrypt", "--passphrase", c.passphrase, "--", c.text});
    EXPECT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_EQ(enc.out, expected + "\n");
    EXPECT_EQ(enc.err, "");

    // Decrypt uses the "--passphrase=" form, which for the empty passphrase leaves nothing after
    // the equals sign.
    const LabDbResult dec = RunLabDb({"decrypt", "--passphrase=" + c.passphrase, expected});
    EXPECT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.out, c.text + "\n");
  }
}

TEST_F(LabDbTest, CipherFailuresExitWithOne) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "Invalid file format"},
      {"AAAA", "Invalid file format"},
      {"fdhd CTEO1fc=", "Invalid Base64 Character"},
      {"fdhdCTEO1fc=\n", "Invalid Base64 Character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cipher failures exit with 1 and print the cipher's message alone on standard error, without
    // the "gravix-labdb: " prefix.
    const LabDbResult r = RunLabDb({"decrypt", "--passphrase", "p", "--", c.text});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // directory_iterator gives no fixed order, so the names are sorted before comparing.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Used where the tool must be started through sh rather than through RunLabDb.
std::string LabDbProgram() { return gravix::ProgramFolder() + "gravix-labdb"; }

TEST_F(LabDbTest, CreatePrintsWhatItMadeAndTheServerPassword) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the line after "Created ..."
  };
  const Case cases[] = {
      {{}, "server password: ravenbox"},
      {{"--password", "it's secret"}, "server password: it's secret"},
      {{"--password", ""}, "server password: none (lan2 \"(NULL)\")"},
      {{"--no-lan-password"}, "server password: none (lan2 \"(NULL)\")"},
      {{"--empty-lan"}, "server password: ravenbox (the server's default: lan_tbl has no row)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::vector<std::string> args = {"create", dir.path(),       "--experiments",
                                     "2",      "--measurements", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const LabDbResult r = RunLabDb(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Standard output is exactly two lines: what was made, then the server password. --empty-lan
    // reports the server's default, since there is no row to hold a password.
    EXPECT_EQ(r.out, "Created " + dir.path() + "/Vennor.sqb: 2 experiments, 3 measurements\n" +
                         c.line + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// A forced create that fails half way: the old database and Sterova.exe
// stay byte for byte, no temporary file is left, and the message names the
// path and the reason.
TEST_F(LabDbTest, FailedForcedCreateLeavesTheOldFiles) {
  struct Case {
    std::string name;
    std::string inTheWay;  // made a folder (with a file in it) before the run
    std::string message;   // in the error, after "gravix-labdb: "
  };
  const Case cases[] = {
      // A program file that cannot be replaced: nothing may have moved yet.
      {"Sterova.exe is a folder", "Sterova.exe",
       "cannot replace FOLDER/Sterova.exe: Is a directory"},
      // The database's rename fails after Sterova.exe moved: it comes back.
      {"Vennor.sqb is a folder", "Vennor.sqb", "cannot replace FOLDER/Vennor.sqb: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeLabDatabase(dir.path(), {"--experiments", "3", "--measurements", "4"});
    // The generated file is replaced by a folder with a file in it, so renaming a new file onto
    // that name fails with "Is a directory".
    fs::remove(dir.path() + "/" + c.inTheWay);
    fs::create_directory(dir.path() + "/" + c.inTheWay);
    std::ofstream(dir.path() + "/" + c.inTheWay + "/keep") << "a file in the way";
    const std::string oldDatabase = ReadFile(dir.path() + "/Vennor.sqb");
    const std::string oldProgram = ReadFile(dir.path() + "/Sterova.exe");
    const std::vector<std::string> before = Names(dir.path());

    const LabDbResult r =
        RunLabDb({"create", dir.path(), "--force", "--experiments", "9", "--lab-version", "2.0"});
    EXPECT_EQ(r.exitCode, 1);
    std::string message = c.message;
    // 6 is the length of "FOLDER", the placeholder replaced by the real path.
    message.replace(message.find("FOLDER"), 6, dir.path());
    EXPECT_NE(r.err.find("gravix-labdb: " + message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.path() + "/Vennor.sqb is left as it was"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The names before and after match, so no temporary file is left and the folder that was in
    // the way is still there.
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_EQ(ReadFile(dir.path() + "/Vennor.sqb"), oldDatabase);
    EXPECT_EQ(ReadFile(dir.path() + "/Sterova.exe"), oldProgram);
    EXPECT_EQ(ReadFile(dir.path() + "/" + c.inTheWay + "/keep"), "a file in the way");
  }
}

TEST_F(LabDbTest, FullDiskDuringForcedCreateLeavesTheOldFiles) {
  // A small file system of its own in a private mount namespace, so that
  // nothing of it is seen outside this test; it ends with the namespace. The
  // script keeps copies of what it saw in `out`, outside the namespace.
  const std::string lab = dir_.path() + "/lab", out = dir_.path() + "/out";
  fs::create_directories(lab);
  fs::create_directories(out);
  // Exit codes 97, 98 and 99 mark setup steps that failed. The second create is too large for the
  // 256 KiB file system, so it must fail while writing.
  const std::string script = R"sh(
    lab=$1 out=$2 labdb=$3
    mount -t tmpfs -o size=256k tmpfs "$lab" || exit 97
    "$labdb" create "$lab" --experiments 3 --measurements 3 >/dev/null || exit 98
    cp "$lab/Vennor.sqb" "$out/old.sqb" && cp "$lab/Sterova.exe" "$out/old.exe" || exit 99
    "$labdb" create "$lab" --force --experiments 2000 --measurements 20000 >"$out/stdout" 2>"$out/stderr"
    echo $? >"$out/status"
    ls -A "$lab" >"$out/listing"
    cp "$lab/Vennor.sqb" "$out/after.sqb" && cp "$lab/Sterova.exe" "$out/after.exe"
  )sh";
  std::vector<std::string> unshare = {"unshare", "-m"};
  // Without root, -r maps the user to root in a new user namespace, which is what allows the
  // mount.
  if (::geteuid() != 0) unshare.push_back("-r");  // a user namespace lets a user mount
  std::vector<std::string> argv = unshare;
  // "sh" becomes $0, so lab, out and the tool's path arrive as $1, $2 and $3.
  argv.insert(argv.end(), {"sh", "-c", script, "sh", lab, out, LabDbProgram()});
  const gravix::test::CommandResult run = RunCommand(argv);
  // Skipped when mounting fails (97) or unshare itself refuses to run; unshare's own errors begin
  // with "unshare:".
  if (run.exitCode == 97 || run.err.rfind("unshare:", 0) == 0)
    GTEST_SKIP() << "cannot mount a small tmpfs in a private mount namespace here: "
                 << run.Describe();
  ASSERT_EQ(run.exitCode, 0) << run.Describe();

  EXPECT_EQ(ReadFile(out + "/status"), "1\n");
  const std::string err = ReadFile(out + "/stderr");
  // The error names the temporary file, a hidden name that starts with ".Vennor.sqb." beside the
  // database.
  EXPECT_NE(err.find("gravix-labdb: cannot write " + lab + "/.Vennor.sqb."), std::string::npos)
      << err;
  EXPECT_NE(err.find("database or disk is full"), std::string::npos) << err;
  EXPECT_NE(err.find(lab + "/Vennor.sqb is left as it was"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(out + "/stdout"), "");
  // ls -A also lists hidden names, so the listing shows that the temporary file was removed after
  // the failure.
  EXPECT_EQ(ReadFile(out + "/listing"), "Sterova.exe\nVennor.sqb\n");
  const std::string oldDatabase = ReadFile(out + "/old.sqb");
  EXPECT_FALSE(oldDatabase.empty());
  EXPECT_EQ(ReadFile(out + "/after.sqb"), oldDatabase);
  EXPECT_EQ(ReadFile(out + "/after.exe"), ReadFile(out + "/old.exe"));
}

// Sets the process's umask for one stretch of a test; programs it starts
// inherit it.
class ScopedUmask {
 public:
  // umask returns the previous mask; it is kept so the destructor can restore it. Copying is
  // deleted so it is restored only once.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST_F(LabDbTest, SetgidFolderGivesTheDatabaseItsGroupAndMode0660) {
  // As root the folder gets a group other than root's own, so that the
  // file's group can only be the folder's.
  gid_t folderGroup = ::getegid();
  // As root, the folder is given the group nogroup, or a fixed fallback id when no such group
  // exists.
  if (::geteuid() == 0) {
    const struct group* nogroup = ::getgrnam("nogroup");
    folderGroup = nogroup != nullptr ? nogroup->gr_gid : 65534;
  }
  struct Case {
    bool setgid;
    mode_t umask;
    bool force;  // over an older database with other permissions
    mode_t mode;
  };
  // In a setgid folder the mode is 0660 whatever the umask. In a plain folder it is 0666 less the
  // umask (022 gives 0644, 077 gives 0600), and a forced replacement does not keep the old file's
  // 0604.
  const Case cases[] = {
      {true, 022, false, 0660},  {true, 077, false, 0660},  {true, 002, true, 0660},
      {false, 022, false, 0644}, {false, 077, false, 0600}, {false, 077, true, 0600},
  };
  for (const Case& c : cases) {
    // The mask is printed as two octal digits: 022 / 8 = 2 and 022 % 8 = 2 give "022". This works
    // because every mask here is below 0100.
    SCOPED_TRACE(std::string(c.setgid ? "setgid" : "plain") + " folder, umask 0" +
                 std::to_string(c.umask / 8) + std::to_string(c.umask % 8) +
                 (c.force ? ", --force" : ""));
    TempDir dir;
    const std::string folder = dir.path() + "/lab";
    fs::create_directory(folder);
    const std::string db = folder + "/Vennor.sqb";
    if (c.force) {
      MakeLabDatabase(folder, {"--experiments", "1", "--measurements", "0"});
      // The old file gets a mode that no case expects, so a forced run that copied the old mode
      // would fail.
      ASSERT_EQ(::chmod(db.c_str(), 0604), 0);
    }
    if (c.setgid) {
      // A uid of -1 leaves the owner unchanged; only the group is set.
      ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), folderGroup), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    }
    {
      ScopedUmask mask(c.umask);
      std::vector<std::string> args = {"--experiments", "2", "--measurements", "2"};
      if (c.force) args.push_back("--force");
      MakeLabDatabase(folder, args);
    }
    struct stat info {};
    ASSERT_EQ(::stat(db.c_str(), &info), 0);
    // 07777 keeps the permission bits and the setuid, setgid and sticky bits, and drops the file
    // type.
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    if (c.setgid) {
      EXPECT_EQ(info.st_gid, folderGroup);
    }
    EXPECT_EQ(Scalar(db, "select count(*) from xp_tbl"), "2");
  }
}

TEST_F(LabDbTest, OutputThatCannotBeWrittenFails) {
  Blowfish cipher;
  cipher.GenerateKey("p");
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"encrypt", {"encrypt", "--passphrase", "p", "x"}},
      // More than a stdio buffer, so that the write fails before the flush.
      {"long encrypt", {"encrypt", "--passphrase", "p", std::string(20000, 'x')}},
      {"decrypt", {"decrypt", "--passphrase", "p", cipher.EncryptString("x")}},
      {"create", {"create", dir_.path() + "/db", "--experiments", "1", "--measurements", "1"}},
      {"help", {"--help"}},
      {"version", {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes to /dev/full fail with ENOSPC. exec replaces the shell, so the exit code seen is the
    // tool's own; the tool's path becomes $0 and the case's arguments follow as "$@".
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", LabDbProgram()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const gravix::test::CommandResult r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    // Standard error must hold only this message, so no other output is printed once standard
    // output fails.
    EXPECT_EQ(r.err, "gravix-labdb: cannot write standard output: No space left on device\n");
  }
}

}  // namespace
