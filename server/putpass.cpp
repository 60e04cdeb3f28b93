// PUT (set an experiment's status) and PASS (check an experiment's
// password), with their database operations.
#include "server/putpass.h"

#include <optional>
#include <string>

#include "common/constanttimeequals.h"
#include "common/cppsqlite3.h"
#include "platform/posix/asciicase.h"
#include "platform/posix/pathexists.h"
#include "protocol/replycodes.h"
#include "server/commandhandlers.h"
#include "server/connectionitems.h"
#include "server/gravix.h"
#include "server/recordqueries.h"
#include "server/sqlitefailure.h"

bool UpdateStatusXDB(const gravix::QueryContext& context, gravix::Mutex& section,
                     const std::string& id, const std::string& table, const std::string& key,
                     const std::string& column, const std::string& value) {
  // Held from here to every return, the missing-file one included, so status updates under the
  // same section never overlap.
  gravix::MutexLock lock(section);
  // A missing file is logged with its own text and returns false without opening SQLite or
  // counting a SQLite failure.
  if (!gravix::PathExists(context.databasePath)) {
    context.log.WriteEventLog("Gravix UpdateStatusXDB can't find database file", 1);
    return false;
  }
  try {
    CppSQLite3DB db;
    // Opened through the shared limits, so its statements are interrupted once they spend the
    // statement time limit inside SQLite, or when StopAll is called.
    context.limits.Open(db, context.databasePath);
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
    // An empty text means no row has this id, and (NULL) is treated the same way.
    if (found.empty() || found == "(NULL)") return false;

    // The update and its commit run inside one exclusive transaction; if the commit throws, the
    // catch below returns false.
    db.ExecuteStatement("begin exclusive transaction;");
    sql.Format("update '%q' set %q = '%q' where %q = '%q';", table.c_str(), column.c_str(),
               value.c_str(), key.c_str(), id.c_str());
    const int changed = db.ExecuteStatement(sql);
    // A failed commit throws; closing the connection then rolls back.
    db.ExecuteStatement("commit transaction;");
    return changed >= 1;
  } catch (const CppSQLite3Exception& e) {
    // The failure is counted by its SQLite error code and logged with that code and the failure
    // fields for the database path.
    context.metrics.SqliteFailed(e.ErrorCode());
    context.log.WriteEventLog(
        "Gravix UpdateStatusXDB SQLite exception: " + std::to_string(e.ErrorCode()), 1,
        gravix::SqliteFailureFields(e, context.databasePath));
    return false;
  }
}

bool LoadPassFromXDB(const gravix::QueryContext& context, gravix::Mutex& section,
                     const std::string& id, std::string& password) {
  gravix::MutexLock lock(section);
  // The order is the same as in UpdateStatusXDB: the section is already held when the file is
  // found missing.
  if (!gravix::PathExists(context.databasePath)) {
    context.log.WriteEventLog("Gravix LoadPassFromXDB can't find database file", 1);
    return false;
  }
  try {
    CppSQLite3DB db;
    context.limits.Open(db, context.databasePath);
    // When xppw_tbl has no row with a non-NULL experimentid, password is left as the caller passed
    // it and true is still returned.
    if (gravix::HasNonNullValue(db, "experimentid", "xppw_tbl")) {
      CppSQLite3Buffer sql;
      sql.Format("select password from xppw_tbl where experimentid = '%q';", id.c_str());
      CppSQLite3Query query = db.ExecuteQuery(sql);
      // An unknown id or a NULL password reads as empty text.
      password = query.FieldTextOr("password", "");
      query.Finalize();
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    context.metrics.SqliteFailed(e.ErrorCode());
    context.log.WriteEventLog(
        "Gravix LoadPassFromXDB SQLite exception: " + std::to_string(e.ErrorCode()), 1,
        gravix::SqliteFailureFields(e, context.databasePath));
    return false;
  }
}

void tcpServerchPUTCommand(TGravix& module, gravix::TcpCommand& command) {
  AnswerCommand(module.Metrics(), command, [&]() -> std::optional<std::int32_t> {
    if (module.DebugOn()) module.WriteDebugLog("Recv: " + command.RawLine);
    // XTRA2 is not used; it only makes the fourth parameter.
    if (command.Params.size() < 4) return gravix::kReplyMissingParameter;
    // Checked before any parameter is read, so a NUL byte anywhere in the line answers -203 even
    // when DBAPI names another kind.
    if (LineHasNulByte(command)) return gravix::kReplyMissingParameter;
    const std::string dbapi = command.Param("DBAPI");
    const std::string id = command.Param("ID");
    const std::string status = command.Param("XTRA1");
    if (dbapi.empty()) return gravix::kReplyMissingParameter;
    if (gravix::AsciiUpperCase(dbapi) != "UPDATE_STATUS") return gravix::kReplyUnknownKind;
    if (id.empty() || status.empty()) return gravix::kReplyMissingParameter;
    // The table, key and column are fixed here; only the id and the status come from the client.
    if (!UpdateStatusXDB(module.Context(), module.StatusUpdateSection, id, "xpstatus_tbl",
                         "experimentid", "status", status)) {
      return gravix::kReplyDatabaseFailed;
    }
    // The accepted reply is written directly and the lambda returns nothing, while every failure
    // returns its code instead.
    WriteIntegerItem(command.Connection, gravix::kReplyAccepted);
    if (module.DebugOn()) module.WriteDebugLog("SEND: 0");
    return std::nullopt;
  });
}

void tcpServerchPASSCommand(TGravix& module, gravix::TcpCommand& command) {
  AnswerCommand(module.Metrics(), command, [&]() -> std::optional<std::int32_t> {
    if (module.DebugOn()) module.WriteDebugLog("PASSWORD VALIDATION");
    if (command.Params.empty()) return gravix::kReplyMissingParameter;
    const std::string id = command.Param("ID");
    if (id.empty()) return gravix::kReplyMissingParameter;
    // Answered before the counted string is read, as for a missing ID: the
    // client's password bytes then start the next line.
    if (LineHasNulByte(command)) return gravix::kReplyMissingParameter;
    // The wait for the counted string is bounded by the module's countedStringTimeLimit.
    const std::string password =
        ReadCountedString(command.Connection, module.Options().limits.countedStringTimeLimit);
    // An empty text answers -205 and a short one answers -102 just below; neither touches the
    // database.
    if (password.empty()) return gravix::kReplyEmptyText;
    // Only texts of 32 bytes or more can be confirmed.
    if (password.size() < 32) return gravix::kReplyPasswordMismatch;
    std::string stored;
    if (!LoadPassFromXDB(module.Context(), module.PassQuerySection, id, stored)) {
      // A second event entry carrying only -201 as its text follows the one the operation wrote.
      module.WriteEventLog(std::to_string(gravix::kReplyDatabaseFailed), 1);
      return gravix::kReplyDatabaseFailed;
    }
    std::string plain;
    // The return value is not checked: DecryptWithPassphrase always returns true and signals
    // failure by throwing.
    module.DecryptWithPassphrase(module.ExperimentPassphrase(), stored, plain);
    // The texts are compared with ConstantTimeEquals; the reply is 0 only when the decrypted text
    // equals the client's text, and -102 otherwise.
    return gravix::ConstantTimeEquals(plain, password) ? gravix::kReplyAccepted
                                                       : gravix::kReplyPasswordMismatch;
  });
}
