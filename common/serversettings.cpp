/*
 * Finds the lab database through a registry key, falling back to the program folder. It reads and
 * writes the settings row of a given table in SQLite: lan1 port, lan2 password, lan3 debug flag.
 * Each database function first checks that the file exists, reports failures to the
 * SettingsReporter and returns false, closing the database on every path once it is opened. Saves
 * run their write inside an exclusive transaction, which SaveFailed rolls back on any SQLite
 * error. An empty table stands for default settings: loading returns the defaults, and saving
 * inserts a new row.
 */
#include "common/serversettings.h"

#include <optional>

#include "common/servicelocations.h"
#include "platform/host/registry.h"
#include "platform/posix/pathexists.h"

namespace {

// Only the "Path" value of this key is read.
constexpr const char* kAppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe";

// SQL's formatter renders a null text as "(NULL)"; empty settings are stored
// that way so that the reader can tell "no password" from a cipher text.
const char* TextOrMissing(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A save that failed with `e`: whatever ran before the failure is undone, so
// a failed save always leaves the table as it was, even when only the
// commit failed; then the failure is reported and the database closed.
bool SaveFailed(gravix::SqliteDb& db, bool inTransaction, std::string_view operation,
                const gravix::SqliteError& e, SettingsReporter& reporter) {
  // inTransaction is false when the error came before the begin or after the commit, and no
  // rollback is then tried.
  if (inTransaction) {
    try {
      db.ExecuteStatement("rollback transaction;");
    } catch (const gravix::SqliteError&) {
      // SQLite may already have rolled back; closing ends the transaction anyway.
    }
  }
  reporter.DatabaseFailed(operation, e);
  db.Close();
  return false;
}

}  // namespace

gravix::DatabaseLocation LocateDatabaseExplained(const std::string& programFolder) {
  const std::string registry = gravix::ServiceRegistryFile();
  // The default is the program folder plus the file name, with fromRegistry false. The fallback
  // only fills in `how` and returns it, without checking that the file exists.
  gravix::DatabaseLocation location{programFolder + gravix::kDatabaseFileName, false, ""};
  const auto fallback = [&](const std::string& why) {
    location.how = why + "; the program's folder " + programFolder + " is used";
    return location;
  };
  try {
    std::optional<gravix::RegistryKey> key = gravix::RegistryKey::OpenReadOnly(
        registry, gravix::RegistryHive::LocalMachine, kAppPathsKey);
    if (!key) {
      // Tells a missing registry file from a missing key, for the explanation only.
      return fallback(gravix::PathExists(registry)
                          ? "the registry file " + registry + " has no App Paths key of Sterova.exe"
                          : "the registry file " + registry + " does not exist");
    }
    std::optional<std::string> folder = key->ReadString("Path");
    if (!folder || folder->empty()) {
      return fallback("the App Paths key of Sterova.exe in " + registry + " has no \"Path\" value");
    }
    // The stored folder is used as a prefix exactly as written.
    location.path = *folder + gravix::kDatabaseFileName;
    location.fromRegistry = true;
    location.how = "the \"Path\" value of the App Paths key of Sterova.exe in " + registry;
    return location;
  } catch (const gravix::ERegistryException& e) {
    return fallback(e.what());
  }
}

std::string LocateDatabase(const std::string& programFolder) {
  return LocateDatabaseExplained(programFolder).path;
}

bool LoadSrvConfigFromDB(const std::string& dbPath, const std::string& table,
                         const std::string& key, ServerSettings& settings, bool& defaultsUsed,
                         SettingsReporter& reporter) {
  static constexpr std::string_view kOperation = "LoadSrvConfigFromDB";
  // Reset before any return, so a missing file leaves it false.
  defaultsUsed = false;
  if (!gravix::PathExists(dbPath)) {
    reporter.DatabaseMissing(kOperation);
    return false;
  }
  gravix::SqliteDb db;
  try {
    db.Open(dbPath.c_str());
    gravix::SqliteBuffer sql;
    int count = db.ExecuteScalar(sql.Format("select count(lanid) from '%q';", table.c_str()));
    // An empty table gives the defaults without a row query, and the call succeeds.
    if (count < 1) {
      settings =
          ServerSettings{gravix::kDefaultPort, gravix::kDefaultPassword, gravix::kDefaultDebugFlag};
      defaultsUsed = true;
      db.Close();
      return true;
    }
    // The row is read into a local and assigned only after the query is finalized, so an exception
    // while reading leaves the caller's settings unchanged.
    ServerSettings read;
    {
      gravix::SqliteQuery query = db.ExecuteQuery(sql.Format(
          "select lan1,lan2,lan3,lan4 from '%q' where lanid = '%q';", table.c_str(), key.c_str()));
      read.Port = query.FieldTextOr("lan1", "");
      read.Password = query.FieldTextOr("lan2", "");
      read.DebugFlag = query.FieldTextOr("lan3", "");
      query.Finalize();
    }
    settings = std::move(read);
    db.Close();
    return true;
  } catch (const gravix::SqliteError& e) {
    reporter.DatabaseFailed(kOperation, e);
    db.Close();
    return false;
  }
}

bool SaveSrvSettingToDB(const std::string& dbPath, const std::string& table, const std::string& key,
                        SettingsColumn column, const std::string& stored,
                        const std::string& defaultStoredPassword, SettingsReporter& reporter) {
  static constexpr std::string_view kOperation = "SaveSrvConfigToDB";
  if (!gravix::PathExists(dbPath)) {
    reporter.DatabaseMissing(kOperation);
    return false;
  }
  // The column name is chosen from three fixed names, so it is put in with %s rather than quoted
  // with %q.
  const char* name = column == SettingsColumn::kPort       ? "lan1"
                     : column == SettingsColumn::kPassword ? "lan2"
                                                           : "lan3";
  gravix::SqliteDb db;
  bool inTransaction = false;
  try {
    db.Open(dbPath.c_str());
    // Counted inside the transaction, so that a row another program adds
    // meanwhile cannot turn the update into a second insert.
    db.ExecuteStatement("begin exclusive transaction;");
    inTransaction = true;
    gravix::SqliteBuffer sql;
    const int count = db.ExecuteScalar(sql.Format("select count(lanid) from '%q';", table.c_str()));
    gravix::SqliteBuffer statement;
    // For an empty table, a full row is built from the defaults and defaultStoredPassword with one
    // column replaced: kPort with "5000" gives ("5000", defaultStoredPassword, kDefaultDebugFlag).
    if (count <= 0) {
      ServerSettings row{gravix::kDefaultPort, defaultStoredPassword, gravix::kDefaultDebugFlag};
      std::string& target = column == SettingsColumn::kPort       ? row.Port
                            : column == SettingsColumn::kPassword ? row.Password
                                                                  : row.DebugFlag;
      target = stored;
      statement.Format("insert into '%q' (lan1,lan2,lan3) values ('%q','%q','%q');", table.c_str(),
                       TextOrMissing(row.Port), TextOrMissing(row.Password),
                       TextOrMissing(row.DebugFlag));
    } else {
      const int matching = db.ExecuteScalar(sql.Format(
          "select count(lanid) from '%q' where lanid = '%q';", table.c_str(), key.c_str()));
      // The table has rows but none for the key, so only the one column is inserted.
      if (matching <= 0) {
        statement.Format("insert into '%q' (%s) values ('%q');", table.c_str(), name,
                         TextOrMissing(stored));
      } else {
        statement.Format("update '%q' set %s = '%q' where lanid = '%q';", table.c_str(), name,
                         TextOrMissing(stored), key.c_str());
      }
    }
    const int changed = db.ExecuteStatement(statement);
    db.ExecuteStatement("commit transaction;");
    inTransaction = false;
    db.Close();
    // True only when the statement reports at least one changed row.
    return changed > 0;
  } catch (const gravix::SqliteError& e) {
    return SaveFailed(db, inTransaction, kOperation, e, reporter);
  }
}

bool SaveSrvConfigToDB(const std::string& dbPath, const std::string& table, const std::string& key,
                       const ServerSettings& stored, SettingsReporter& reporter) {
  static constexpr std::string_view kOperation = "SaveSrvConfigToDB";
  if (!gravix::PathExists(dbPath)) {
    reporter.DatabaseMissing(kOperation);
    return false;
  }
  // The text-or-NULL pointers are computed once and used by whichever statement is chosen.
  const char* port = TextOrMissing(stored.Port);
  const char* password = TextOrMissing(stored.Password);
  const char* debugFlag = TextOrMissing(stored.DebugFlag);
  gravix::SqliteDb db;
  bool inTransaction = false;
  try {
    db.Open(dbPath.c_str());
    gravix::SqliteBuffer sql;
    int count = db.ExecuteScalar(sql.Format("select count(lanid) from '%q';", table.c_str()));
    gravix::SqliteBuffer statement;
    if (count <= 0) {
      statement.Format("insert into '%q' (lan1,lan2,lan3)          values ('%q','%q','%q');",
                       table.c_str(), port, password, debugFlag);
    } else {
      // An empty lanid after the lookup is taken to mean there is no row for the key, and a full
      // row is inserted.
      std::string lanid;
      {
        gravix::SqliteQuery query = db.ExecuteQuery(
            sql.Format("select lanid from '%q' where lanid = '%q';", table.c_str(), key.c_str()));
        lanid = query.FieldTextOr("lanid", "");
        query.Finalize();
      }
      if (lanid.empty()) {
        statement.Format("insert into '%q' (lan1,lan2,lan3)           values ('%q','%q','%q');",
                         table.c_str(), port, password, debugFlag);
      } else {
        statement.Format("update '%q' set lan1 = '%q',lan2 = '%q',lan3 = '%q' where lanid = '%q';",
                         table.c_str(), port, password, debugFlag, key.c_str());
      }
    }
    db.ExecuteStatement("begin exclusive transaction;");
    inTransaction = true;
    int changed = db.ExecuteStatement(statement);
    db.ExecuteStatement("commit transaction;");
    inTransaction = false;
    db.Close();
    // As in SaveSrvSettingToDB, true only when the statement reports at least one changed row.
    return changed > 0;
  } catch (const gravix::SqliteError& e) {
    return SaveFailed(db, inTransaction, kOperation, e, reporter);
  }
}
