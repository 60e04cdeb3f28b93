// PUT: setting an experiment's status.
#include "server/putcommand.h"

#include <optional>

#include "common/sqlitedb.h"
#include "platform/posix/asciicase.h"
#include "protocol/replycodes.h"
#include "server/commandanswer.h"
#include "server/connectionitems.h"
#include "server/databaseoperation.h"
#include "server/recordqueries.h"

namespace gravix {
namespace {

const OperationEvents kStatusUpdateEvents = {"Gravix UpdateStatusXDB can't find database file",
                                             "Gravix UpdateStatusXDB SQLite exception: "};

}  // namespace

bool UpdateStatus(const QueryContext& context, Mutex& section, const std::string& id,
                  const std::string& table, const std::string& key, const std::string& column,
                  const std::string& value) {
  MutexLock lock(section);
  return RunDatabaseOperation(context, kStatusUpdateEvents, [&](SqliteDb& db) {
    // A table with no row holding a non-NULL key is refused before any SQL is built, and the
    // caller then answers -201.
    if (!HasNonNullValue(db, key, table)) return false;

    SqliteBuffer sql;
    // %q doubles single quotes, so an id of O'Brien becomes 'O''Brien' and stays one string
    // literal.
    sql.Format("select %q from '%q' where %q = '%q';", key.c_str(), table.c_str(), key.c_str(),
               id.c_str());
    std::string found;
    {
      // The query lives in this block so that it is finalised and destroyed before the transaction
      // starts.
      SqliteQuery query = db.ExecuteQuery(sql);
      // An id with no row gives the empty default text.
      found = query.FieldTextOr(key.c_str(), "");
      query.Finalize();
    }
    // A key that reads as the text (NULL) counts as no row, so nothing is updated.
    if (found.empty() || found == "(NULL)") return false;

    db.ExecuteStatement("begin exclusive transaction;");
    sql.Format("update '%q' set %q = '%q' where %q = '%q';", table.c_str(), column.c_str(),
               value.c_str(), key.c_str(), id.c_str());
    // The count of changed rows decides the result: zero rows changed is reported as false, which
    // the caller answers with -201.
    const int changed = db.ExecuteStatement(sql);
    // A failed commit throws; closing the connection then rolls back.
    db.ExecuteStatement("commit transaction;");
    return changed >= 1;
  });
}

void ServePut(CommandContext& context, TcpCommand& command) {
  const QueryContext& query = context.query;
  AnswerCommand(query.metrics, command, [&]() -> std::optional<std::int32_t> {
    if (query.debugOn) query.log.WriteDebugLog("Recv: " + command.RawLine);
    // XTRA2 is not used; it only makes the fourth parameter.
    if (command.Params.size() < 4) return kReplyMissingParameter;
    if (LineHasNulByte(command)) return kReplyMissingParameter;
    const std::string dbapi = command.Param("DBAPI");
    const std::string id = command.Param("ID");
    const std::string status = command.Param("XTRA1");
    if (dbapi.empty()) return kReplyMissingParameter;
    // Compared in ASCII upper case, so update_status is accepted. This check runs before the ID
    // and XTRA1 checks, so DBAPI=OTHER with an empty ID answers -202.
    if (AsciiUpperCase(dbapi) != "UPDATE_STATUS") return kReplyUnknownKind;
    if (id.empty() || status.empty()) return kReplyMissingParameter;
    if (!UpdateStatus(query, context.statusUpdateSection, id, "xpstatus_tbl", "experimentid",
                      "status", status)) {
      return kReplyDatabaseFailed;
    }
    // Success is written here and the lambda returns nothing, while each failure returns its code
    // instead.
    WriteIntegerItem(command.Connection, kReplyAccepted);
    if (query.debugOn) query.log.WriteDebugLog("SEND: 0");
    return std::nullopt;
  });
}

}  // namespace gravix
