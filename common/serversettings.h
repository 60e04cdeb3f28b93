// Where the experiment database lives and how the server's settings row in
// it is read and written. Each call opens its own connection and closes it
// before returning; nothing is cached, so the functions may run on any
// thread. Failures are told to a SettingsReporter, which each program
// supplies: the service writes events, the configuration tool shows boxes.
#pragma once

#include <string>
#include <string_view>

#include "common/sqlitedb.h"
#include "protocol/limits.h"

// The settings row's texts: lan1, lan2 (the password, in stored form as read
// from the table) and lan3.
struct ServerSettings {
  std::string Port, Password, DebugFlag;
};

// How a program hears of a failed load or save. The operation is
// "LoadSrvConfigFromDB" or "SaveSrvConfigToDB".
class SettingsReporter {
 public:
  virtual ~SettingsReporter() = default;
  // No file exists at the database path.
  virtual void DatabaseMissing(std::string_view operation) = 0;
  // The SQLite layer failed; e is its exception.
  virtual void DatabaseFailed(std::string_view operation, const gravix::SqliteError& e) = 0;
};

namespace gravix {

inline constexpr const char* kDatabaseFileName = "Vennor.sqb";
inline constexpr const char* kSettingsTable = "lan_tbl";
inline constexpr const char* kSettingsKey = "1";
// The protocol's default port, as the settings table stores it.
inline constexpr const char* kDefaultPort = kDefaultPortText;
inline constexpr const char* kDefaultPassword = "ravenbox";  // plain form
inline constexpr const char* kDefaultDebugFlag = "0";
// Text that a missing (empty) value is stored as, and that reads back as no password.
inline constexpr const char* kStoredNull = "(NULL)";

}  // namespace gravix

// Returns the database file's full path: the "Path" value of the laboratory
// application's App Paths key followed directly by "Vennor.sqb", or
// programFolder (with its trailing separator) followed by "Vennor.sqb" when
// the key or value is absent, the value is empty, or the registry fails.
// Never fails with the registry's error; other exceptions propagate.
std::string LocateDatabase(const std::string& programFolder);

namespace gravix {

// Where LocateDatabase found the database, in words for an administrator.
struct DatabaseLocation {
  std::string path;
  bool fromRegistry = false;  // the registry file's "Path" value named the folder
  // How the path was found: the registry file and key that named it, or why
  // the program's folder was used instead (the file missing, no such key or
  // value, the file's error).
  std::string how;
};

}  // namespace gravix

// LocateDatabase, with how the path was found. Never fails with the
// registry's error; other exceptions propagate.
gravix::DatabaseLocation LocateDatabaseExplained(const std::string& programFolder);

// Reads the row of table whose lanid equals key. Returns true with the row's
// texts (NULL columns, or no matching row, read as empty texts), or with the
// defaults "51007"/"ravenbox"/"0" and defaultsUsed set when the table has no
// rows. Returns false after telling reporter when the file does not exist (it
// is never created) or SQLite fails; settings are then left unchanged.
// defaultsUsed is cleared unless the defaults were used.
bool LoadSrvConfigFromDB(const std::string& dbPath, const std::string& table,
                         const std::string& key, ServerSettings& settings, bool& defaultsUsed,
                         SettingsReporter& reporter);

// The columns of the settings row that can be written one at a time.
enum class SettingsColumn { kPort, kPassword, kDebugFlag };

// Writes `stored` into one column of the row of table whose lanid equals
// key and leaves every other byte of the table as it was, inside an
// exclusive transaction. An empty text is stored as "(NULL)", as
// SaveSrvConfigToDB does. When the table has no rows, a row is inserted
// with the defaults the server uses then (its password encrypted as
// `defaultStoredPassword`) in the other columns, so that writing one value
// changes nothing else the server does; when it has rows but none with that
// key, the row is inserted with only this column. Returns and reports as
// SaveSrvConfigToDB does (operation "SaveSrvConfigToDB").
bool SaveSrvSettingToDB(const std::string& dbPath, const std::string& table, const std::string& key,
                        SettingsColumn column, const std::string& stored,
                        const std::string& defaultStoredPassword, SettingsReporter& reporter);

// Writes the settings into the row of table whose lanid equals key, inserting
// a row (lanid assigned by the database) when the table is empty or has no
// such row, inside an exclusive transaction. Empty texts are passed to SQL as
// missing texts, so they are stored as "(NULL)". Returns true when the row
// was written and committed; false after telling reporter when the file does
// not exist or SQLite fails (a failed commit is rolled back).
bool SaveSrvConfigToDB(const std::string& dbPath, const std::string& table, const std::string& key,
                       const ServerSettings& stored, SettingsReporter& reporter);
