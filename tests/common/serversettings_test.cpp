/*
 * Tests how the server finds its settings database and reads or writes its settings row.
 * LocateDatabase reads a registry export named by GRAVIX_REGISTRY and takes the Path string under
 * the App Paths key for Sterova.exe; failing that, it falls back to the program folder, and every
 * expected result ends in Vennor.sqb. LoadSrvConfigFromDB and SaveSrvConfigToDB work on the row
 * whose key column matches the given key. Each failure is reported once through a
 * SettingsReporter, and the call returns false. FaultVfs injects storage failures at commit to
 * show that a failed save leaves the table as it was.
 */
#include "common/serversettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/faultvfs.h"
#include "tests/support/scopedenv.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

using gravix::test::FaultVfs;
using gravix::test::TempDir;

// Keeps what a program would have been told, one line per report.
class RecordingReporter : public SettingsReporter {
 public:
  // Records only the operation name, e.g. "missing LoadSrvConfigFromDB", so a test can compare the
  // whole list of reports in one check.
  void DatabaseMissing(std::string_view operation) override {
    reports.push_back("missing " + std::string(operation));
  }
  // Appends the code and then the formatted message, e.g. "sqlite SaveSrvConfigToDB 1
  // SQLITE_ERROR[1]: ".
  void DatabaseFailed(std::string_view operation, const gravix::SqliteError& e) override {
    reports.push_back("sqlite " + std::string(operation) + " " + std::to_string(e.ErrorCode()) +
                      " " + e.ErrorMessage());
  }
  std::vector<std::string> reports;
};

// Points GRAVIX_REGISTRY at a file in a temporary folder and restores the
// previous setting afterwards.
class LocateDatabaseTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir_, then registry_ from its path, then the ScopedEnv
  // that reads registry_. Reordering these three would use a member before it exists.
  TempDir dir_;
  const std::string registry_ = dir_.path() + "/registry.reg";
  gravix::test::ScopedEnv registryEnv_{"GRAVIX_REGISTRY", registry_};
};

// Writes the text as a UTF-16 LE export: the FF FE mark, then each ASCII char followed by a zero
// byte, with each "\n" preceded by CR. For example, "a\n" becomes FF FE 61 00 0D 00 0A 00.
std::string Utf16LeCrLf(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    if (c == '\n') out += std::string("\r\0", 2);
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(LocateDatabaseTest, FollowsTheAppPathsEntryOrFallsBackToTheProgramFolder) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string key = header +
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                          "Paths\\Sterova.exe]\n";
  // The program folder ends in a separator, so the fallback is that folder followed directly by
  // Vennor.sqb.
  const std::string program = "/opt/gravix/";
  const std::string fallback = "/opt/gravix/Vennor.sqb";
  const struct {
    const char* what;
    std::optional<std::string> file;  // nullopt: no registry file
    std::string expected;
  } cases[] = {
      {"no registry file", std::nullopt, fallback},
      {"key absent",
       header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                "Paths\\Other.exe]\n"
                "\"Path\"=\"/srv/other/\"\n",
       fallback},
      {"key in another hive",
       header + "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                "Paths\\Sterova.exe]\n"
                "\"Path\"=\"/srv/quenda/\"\n",
       fallback},
      {"value absent", key + "@=\"/srv/quenda/Sterova.exe\"\n", fallback},
      {"value empty", key + "\"Path\"=\"\"\n", fallback},
      {"value with separator", key + "\"Path\"=\"/srv/quenda/\"\n", "/srv/quenda/Vennor.sqb"},
      {"value without separator", key + "\"Path\"=\"/srv/quenda\"\n", "/srv/quendaVennor.sqb"},
      {"escaped backslashes", key + "\"Path\"=\"C:\\\\Quenda Lab\\\\\"\n",
       "C:\\Quenda Lab\\Vennor.sqb"},
      {"other letter case", key + "\"PATH\"=\"/srv/q/\"\n", "/srv/q/Vennor.sqb"},
      {"value not a string", key + "\"Path\"=dword:00000001\n", fallback},
      {"value in hex form", key + "\"Path\"=hex(2):2f,00,00,00\n", fallback},
      {"file not parsable", "[HKEY_LOCAL_MACHINE\\x]\n\"Path\"=\"/srv/quenda/\"\n", fallback},
      {"exported as UTF-16", Utf16LeCrLf(key + "\"Path\"=\"/srv/wide/\"\n"),
       "/srv/wide/Vennor.sqb"},
  };
  // The Path value is used as it stands: "/srv/quenda" without a trailing slash gives
  // "/srv/quendaVennor.sqb". A doubled backslash in the file reads as one, and "PATH" matches
  // regardless of letter case. Non-string values, other hives and unparsable files all fall back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(registry_);
    // Removing the file first lets each case start without a registry, which the nullopt case
    // depends on. Binary mode writes the UTF-16 bytes exactly as given.
    if (c.file) std::ofstream(registry_, std::ios::binary) << *c.file;
    EXPECT_EQ(c.expected, LocateDatabase(program));
  }

  // A registry path that cannot be read as a file is the registry's error too.
  gravix::test::ScopedEnv folderAsRegistry("GRAVIX_REGISTRY", dir_.path());
  EXPECT_EQ(fallback, LocateDatabase(program));
}

// A database file with the settings table in a temporary folder.
class SettingsDbTest : public ::testing::Test {
 protected:
  // Builds the table used by the loader and saver. Its key column lanid autoincrements, and lan1,
  // lan2 and lan3 map to Port, Password and DebugFlag; lan4 is not part of the settings.
  void SetUp() override {
    path_ = dir_.path() + "/Vennor.sqb";
    Exec(
        "create table lan_tbl (lanid integer primary key autoincrement,"
        " lan1 text, lan2 text, lan3 text, lan4 text);");
  }

  // Each call opens its own connection, scoped to the call, so the setup SQL is run before the
  // code under test touches the file.
  void Exec(const char* sql) {
    gravix::SqliteDb db;
    db.Open(path_.c_str());
    db.ExecuteStatement(sql);
  }

  // Every row as "lanid|lan1|lan2|lan3;" in lanid order, NULL as "<null>".
  std::string Rows() {
    gravix::SqliteDb db;
    db.Open(path_.c_str());
    gravix::SqliteQuery q =
        db.ExecuteQuery("select lanid, lan1, lan2, lan3 from lan_tbl order by lanid;");
    std::string out;
    for (; !q.AtEnd(); q.Next()) {
      // Only the first field lacks a leading "|"; e.g. row 1 holding 50000, x and 1 prints
      // "1|50000|x|1;".
      for (int i = 0; i < 4; ++i) out += std::string(i ? "|" : "") + q.FieldTextOr(i, "<null>");
      out += ";";
    }
    return out;
  }

  // The key "1" selects the row whose lanid is 1.
  bool Load(ServerSettings& s, bool& defaultsUsed) {
    return LoadSrvConfigFromDB(path_, "lan_tbl", "1", s, defaultsUsed, reporter_);
  }
  bool Save(const ServerSettings& s) {
    return SaveSrvConfigToDB(path_, "lan_tbl", "1", s, reporter_);
  }

  TempDir dir_;
  std::string path_;
  RecordingReporter reporter_;
};

TEST_F(SettingsDbTest, LoadReadsTheRowOrTheDefaults) {
  const struct {
    const char* what;
    const char* setup;
    const char* port;
    const char* password;
    const char* debug;
    bool defaultsUsed;
  } cases[] = {
      {"empty table", "", "51007", "ravenbox", "0", true},
      {"settings row", "insert into lan_tbl values (1, '50000', 'c2VjcmV0', '1', 'x');", "50000",
       "c2VjcmV0", "1", false},
      {"stored empty password", "insert into lan_tbl values (1, '49152', '(NULL)', '0', null);",
       "49152", "(NULL)", "0", false},
      {"NULL columns", "insert into lan_tbl values (1, null, null, null, null);", "", "", "",
       false},
      {"no row with key 1",
       "insert into lan_tbl values (2, '50000', 'a', '1', null);"
       "insert into lan_tbl values (3, '50001', 'b', '0', null);",
       "", "", "", false},
      {"key 1 among others",
       "insert into lan_tbl values (5, '50005', 'e', '0', null);"
       "insert into lan_tbl values (1, '50001', 'it''s', '1', null);",
       "50001", "it's", "1", false},
  };
  // Only an empty table gives the defaults. A table whose rows all have other keys still loads
  // successfully, reports no defaults and leaves all three fields empty, the same as NULL columns
  // do.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from lan_tbl;");
    Exec(c.setup);
    // Fields start as "stale" and defaultsUsed starts as the opposite of the expected value, so
    // Load must write every one of them in every case.
    ServerSettings s{"stale", "stale", "stale"};
    bool defaultsUsed = !c.defaultsUsed;
    EXPECT_TRUE(Load(s, defaultsUsed));
    EXPECT_EQ(c.port, s.Port);
    EXPECT_EQ(c.password, s.Password);
    EXPECT_EQ(c.debug, s.DebugFlag);
    EXPECT_EQ(c.defaultsUsed, defaultsUsed);
  }
  EXPECT_TRUE(reporter_.reports.empty());
}

TEST_F(SettingsDbTest, LoadFailuresAreReportedAndLeaveSettingsAlone) {
  const struct {
    const char* what;
    std::string path;
    const char* table;
    const char* report;
  } cases[] = {
      {"file missing", dir_.path() + "/Other.sqb", "lan_tbl", "missing LoadSrvConfigFromDB"},
      {"empty path", "", "lan_tbl", "missing LoadSrvConfigFromDB"},
      {"table missing", path_, "nosuch_tbl", "sqlite LoadSrvConfigFromDB 1 SQLITE_ERROR[1]: "},
      {"not a database", dir_.path() + "/junk.sqb", "lan_tbl",
       "sqlite LoadSrvConfigFromDB 26 UNKNOWN_ERROR[26]: "},
  };
  // 4096 bytes of 'x' form a file that exists but is not a database, which surfaces as code 26 in
  // the report.
  std::ofstream(dir_.path() + "/junk.sqb") << std::string(4096, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reporter_.reports.clear();
    // A failed load must keep the three fields exactly as they were, yet still leave defaultsUsed
    // false.
    ServerSettings s{"p", "w", "d"};
    bool defaultsUsed = true;
    EXPECT_FALSE(LoadSrvConfigFromDB(c.path, c.table, "1", s, defaultsUsed, reporter_));
    EXPECT_EQ(std::vector<std::string>{c.report}, reporter_.reports);
    EXPECT_EQ("p", s.Port);
    EXPECT_EQ("w", s.Password);
    EXPECT_EQ("d", s.DebugFlag);
    EXPECT_FALSE(defaultsUsed);
  }
  // Loading from a missing file must not create it as a side effect.
  EXPECT_FALSE(fs::exists(dir_.path() + "/Other.sqb"));
}

TEST_F(SettingsDbTest, LoadFailsWhenTheRowLacksASettingsColumn) {
  Exec(
      "create table short_tbl (lanid integer, lan1 text, lan2 text, lan4 text);"
      "insert into short_tbl values (1, 'a', 'b', 'c');");
  ServerSettings s;
  bool defaultsUsed = false;
  EXPECT_FALSE(LoadSrvConfigFromDB(path_, "short_tbl", "1", s, defaultsUsed, reporter_));
  EXPECT_EQ(std::vector<std::string>{"sqlite LoadSrvConfigFromDB 1 SQLITE_ERROR[1]: "},
            reporter_.reports);
}

TEST_F(SettingsDbTest, SaveInsertsOrUpdatesTheSettingsRow) {
  const struct {
    const char* what;
    const char* setup;
    ServerSettings stored;
    const char* rows;
  } cases[] = {
      {"empty table gets a row", "", {"50000", "Y2lwaGVy", "1"}, "1|50000|Y2lwaGVy|1;"},
      {"row 1 is updated, others kept",
       "insert into lan_tbl values (1, '1', '2', '3', 'keep');"
       "insert into lan_tbl values (2, 'a', 'b', 'c', null);",
       {"49152", "cGFzcw==", "0"},
       "1|49152|cGFzcw==|0;2|a|b|c;"},
      {"no row 1: a new row is added",
       "insert into lan_tbl values (4, 'a', 'b', 'c', null);",
       {"60000", "x", "1"},
       "4|a|b|c;5|60000|x|1;"},
      {"empty texts are stored as (NULL)", "", {"", "", ""}, "1|(NULL)|(NULL)|(NULL);"},
      {"quotes survive",
       "insert into lan_tbl values (1, '1', '2', '3', null);",
       {"5'1", "it's ''", "'"},
       "1|5'1|it's ''|';"},
  };
  // Each case rebuilds the table, so the autoincrement counter starts over. With only row 4
  // present, the saved row therefore gets lanid 5, not 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(
        "drop table lan_tbl; create table lan_tbl (lanid integer primary key autoincrement,"
        " lan1 text, lan2 text, lan3 text, lan4 text);");
    Exec(c.setup);
    // Empty settings are stored as the text "(NULL)", and single quotes in any field reach the
    // table unchanged.
    EXPECT_TRUE(Save(c.stored));
    EXPECT_EQ(c.rows, Rows());
  }
  EXPECT_TRUE(reporter_.reports.empty());
}

TEST_F(SettingsDbTest, SavedSettingsLoadBack) {
  ServerSettings saved{"50123", "(NULL)", "1"};
  ASSERT_TRUE(Save(saved));
  // The second save updates row 1 instead of adding a row, so Rows shows one row with the later
  // port.
  saved.Port = "50124";
  ASSERT_TRUE(Save(saved));
  ServerSettings loaded;
  bool defaultsUsed = true;
  ASSERT_TRUE(Load(loaded, defaultsUsed));
  EXPECT_FALSE(defaultsUsed);
  EXPECT_EQ("50124", loaded.Port);
  EXPECT_EQ("(NULL)", loaded.Password);
  EXPECT_EQ("1", loaded.DebugFlag);
  EXPECT_EQ("1|50124|(NULL)|1;", Rows());
}

TEST_F(SettingsDbTest, SaveFailuresAreReportedAndChangeNothing) {
  // The trigger aborts any update that sets lan1 to 'refused'. The SQL is valid and the row
  // exists, so only this statement fails, with code 19 and the raise message as detail.
  Exec(
      "insert into lan_tbl values (1, '1', '2', '3', null);"
      "create trigger refuse before update on lan_tbl when new.lan1 = 'refused'"
      " begin select raise(abort, 'settings refused'); end;");
  const struct {
    const char* what;
    std::string path;
    const char* table;
    const char* port;
    const char* report;
  } cases[] = {
      {"file missing", dir_.path() + "/Other.sqb", "lan_tbl", "50000", "missing SaveSrvConfigToDB"},
      {"table missing", path_, "nosuch_tbl", "50000",
       "sqlite SaveSrvConfigToDB 1 SQLITE_ERROR[1]: "},
      {"statement fails", path_, "lan_tbl", "refused",
       "sqlite SaveSrvConfigToDB 19 SQLITE_CONSTRAINT[19]: settings refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reporter_.reports.clear();
    EXPECT_FALSE(
        SaveSrvConfigToDB(c.path, c.table, "1", ServerSettings{c.port, "p", "1"}, reporter_));
    EXPECT_EQ(std::vector<std::string>{c.report}, reporter_.reports);
    // Row 1 must still read "1|1|2|3;" after each failed save.
    EXPECT_EQ("1|1|2|3;", Rows());
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/Other.sqb"));
  // No transaction or lock was left behind.
  gravix::SqliteDb db;
  db.Open(path_.c_str());
  // A zero busy timeout turns any lock still held into an immediate SQLITE_BUSY throw instead of a
  // wait, so a change count of 1 shows the file is free.
  db.SetBusyTimeout(0);
  EXPECT_EQ(1, db.ExecuteStatement("update lan_tbl set lan4 = 'free' where lanid = 1;"));
}

// When storage fails while the transaction commits, the statement itself has
// already changed a row; the save must still report failure and leave the
// table as it was.
TEST_F(SettingsDbTest, FailedCommitIsRolledBackAndReportedAsFailure) {
  const struct {
    const char* what;
    const char* setup;
    bool failWrites;
    bool failSyncs;
  } cases[] = {
      {"update, write fails", "insert into lan_tbl values (1, '1', '2', '3', null);", true, false},
      {"update, sync fails", "insert into lan_tbl values (1, '1', '2', '3', null);", false, true},
      {"insert into empty table, write fails", "", true, false},
      {"insert beside other rows, sync fails",
       "insert into lan_tbl values (7, 'a', 'b', 'c', null);", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("delete from lan_tbl;");
    Exec(c.setup);
    const std::string before = Rows();
    reporter_.reports.clear();
    int faults = 0;
    bool saved = true;
    {
      // The FaultVfs is the default while this block lasts, so the connection Save opens here goes
      // through it. The retry below runs after the vfs has been destroyed.
      FaultVfs vfs(/*makeDefault=*/true);
      // Writes or syncs to the main database file fail, so the error arises at commit after the
      // statement has already run.
      vfs.FailMainDbWrites(c.failWrites);
      vfs.FailMainDbSyncs(c.failSyncs);
      saved = Save(ServerSettings{"50000", "new", "1"});
      // Read before the vfs goes away. A count above zero shows that the failure came from the
      // injected faults.
      faults = vfs.FaultsInjected();
    }
    EXPECT_FALSE(saved);
    EXPECT_GT(faults, 0);
    ASSERT_EQ(1u, reporter_.reports.size());
    // Write faults and sync faults both surface as code 10 with the text "disk I/O error".
    EXPECT_EQ("sqlite SaveSrvConfigToDB 10 SQLITE_IOERR[10]: disk I/O error", reporter_.reports[0]);
    EXPECT_EQ(before, Rows());
    // The same save goes through once storage works again.
    reporter_.reports.clear();
    EXPECT_TRUE(Save(ServerSettings{"50000", "new", "1"}));
    EXPECT_TRUE(reporter_.reports.empty());
  }
}

TEST_F(SettingsDbTest, FaultVfsForwardsFaithfullyWhenNotArmed) {
  FaultVfs vfs(/*makeDefault=*/true);
  // Unarmed, the wrapper must behave like plain storage: the second save updates row 1 and no
  // fault is counted.
  ASSERT_TRUE(Save(ServerSettings{"50001", "x", "0"}));
  ASSERT_TRUE(Save(ServerSettings{"50002", "y", "1"}));
  EXPECT_EQ(0, vfs.FaultsInjected());
  EXPECT_EQ("1|50002|y|1;", Rows());
}

}  // namespace
