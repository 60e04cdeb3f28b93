// PUT (set an experiment's status) and PASS (check an experiment's
// password), with their database operations.
#include "server/putpass.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "common/constanttimeequals.h"
#include "common/cppsqlite3.h"
#include "server/commandhandlers.h"
#include "server/gravix.h"
#include "server/recordqueries.h"
#include "server/wire.h"

namespace {

bool DatabaseFileExists(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::exists(path, ignored);
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Runs `serve` and sends the code it returns (nothing when it answered
// itself); an error raised inside is answered with -204, except an
// over-long counted string, whose connection is already closed and which
// the TCP server logs.
template <typename Serve>
void Answer(gravix::TcpCommand& command, Serve serve) {
  std::optional<int> reply;
  try {
    reply = serve();
  } catch (const gravix::ECountedStringTooLong&) {
    throw;
  } catch (...) {
    reply = -204;
  }
  if (reply) WriteIntegerItem(command.Connection, *reply);
}

}  // namespace

bool UpdateStatusXDB(TGravix& module, const std::string& id, const std::string& table,
                     const std::string& key, const std::string& column, const std::string& value) {
  gravix::SectionLock section(module.StatusUpdateSection);
  if (!DatabaseFileExists(module.DatabasePath)) {
    module.WriteEventLog("Gravix UpdateStatusXDB can't find database file", 1);
    return false;
  }
  try {
    CppSQLite3DB db;
    db.Open(module.DatabasePath.c_str());
    if (!gravix::HasNonNullValue(db, key, table)) return false;

    CppSQLite3Buffer sql;
    sql.Format("select %q from '%q' where %q = '%q';", key.c_str(), table.c_str(), key.c_str(),
               id.c_str());
    std::string found;
    {
      CppSQLite3Query query = db.ExecuteQuery(sql);
      found = query.FieldTextOr(key.c_str(), "");
      query.Finalize();
    }
    if (found.empty() || found == "(NULL)") return false;

    db.ExecuteStatement("begin exclusive transaction;");
    sql.Format("update '%q' set %q = '%q' where %q = '%q';", table.c_str(), column.c_str(),
               value.c_str(), key.c_str(), id.c_str());
    const int changed = db.ExecuteStatement(sql);
    // A failed commit throws; closing the connection then rolls back.
    db.ExecuteStatement("commit transaction;");
    return changed >= 1;
  } catch (const CppSQLite3Exception& e) {
    module.WriteEventLog("Gravix UpdateStatusXDB SQLite exception: " + std::to_string(e.ErrorCode()),
                         1);
    return false;
  }
}

bool LoadPassFromXDB(TGravix& module, const std::string& id, std::string& password) {
  gravix::SectionLock section(module.PassQuerySection);
  if (!DatabaseFileExists(module.DatabasePath)) {
    module.WriteEventLog("Gravix LoadPassFromXDB can't find database file", 1);
    return false;
  }
  try {
    CppSQLite3DB db;
    db.Open(module.DatabasePath.c_str());
    if (gravix::HasNonNullValue(db, "experimentid", "xppw_tbl")) {
      CppSQLite3Buffer sql;
      sql.Format("select password from xppw_tbl where experimentid = '%q';", id.c_str());
      CppSQLite3Query query = db.ExecuteQuery(sql);
      password = query.FieldTextOr("password", "");
      query.Finalize();
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    module.WriteEventLog("Gravix LoadPassFromXDB SQLite exception: " + std::to_string(e.ErrorCode()),
                         1);
    return false;
  }
}

void tcpServerchPUTCommand(TGravix& module, gravix::TcpCommand& command) {
  Answer(command, [&]() -> std::optional<int> {
    if (module.DebugOn) module.WriteDebugLog("Recv: " + command.RawLine);
    // XTRA2 is not used; it only makes the fourth parameter.
    if (command.Params.size() < 4) return -203;
    if (LineHasNulByte(command)) return -203;
    const std::string dbapi = command.Param("DBAPI");
    const std::string id = command.Param("ID");
    const std::string status = command.Param("XTRA1");
    if (dbapi.empty()) return -203;
    if (UpperCase(dbapi) != "UPDATE_STATUS") return -202;
    if (id.empty() || status.empty()) return -203;
    if (!UpdateStatusXDB(module, id, "xpstatus_tbl", "experimentid", "status", status)) return -201;
    WriteIntegerItem(command.Connection, 0);
    if (module.DebugOn) module.WriteDebugLog("SEND: 0");
    return std::nullopt;
  });
}

void tcpServerchPASSCommand(TGravix& module, gravix::TcpCommand& command) {
  Answer(command, [&]() -> std::optional<int> {
    if (module.DebugOn) module.WriteDebugLog("PASSWORD VALIDATION");
    if (command.Params.empty()) return -203;
    const std::string id = command.Param("ID");
    if (id.empty()) return -203;
    // Answered before the counted string is read, as for a missing ID: the
    // client's password bytes then start the next line.
    if (LineHasNulByte(command)) return -203;
    const std::string password = ReadCountedString(command.Connection);
    if (password.empty()) return -205;
    // Only texts of 32 bytes or more can be confirmed.
    if (password.size() < 32) return -102;
    std::string stored;
    if (!LoadPassFromXDB(module, id, stored)) {
      WriteIntegerItem(command.Connection, -201);
      module.WriteEventLog("-201", 1);
      return std::nullopt;
    }
    std::string plain;
    module.DecryptWithPassphrase(module.ExperimentPassphrase, stored, plain);
    return gravix::ConstantTimeEquals(plain, password) ? 0 : -102;
  });
}
