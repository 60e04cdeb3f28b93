// PASS: checking an experiment's password.
#include "server/passcommand.h"

#include <optional>

#include "common/constanttimeequals.h"
#include "common/sqlitedb.h"
#include "protocol/replycodes.h"
#include "server/commandanswer.h"
#include "server/connectionitems.h"
#include "server/databaseoperation.h"
#include "server/recordqueries.h"

namespace gravix {
namespace {

const OperationEvents kPasswordReadEvents = {"Gravix LoadPassFromXDB can't find database file",
                                             "Gravix LoadPassFromXDB SQLite exception: "};

}  // namespace

bool LoadExperimentPassword(const QueryContext& context, Mutex& section, const std::string& id,
                            std::string& password) {
  // Taken before the database work starts and released on every return, so password reads under
  // the same section run one at a time.
  MutexLock lock(section);
  // The lambda always yields true, so a false result can come only from RunDatabaseOperation's
  // handling of a missing file or a SQLite failure.
  return RunDatabaseOperation(context, kPasswordReadEvents, [&](SqliteDb& db) {
    ReadExperimentText(db, "xppw_tbl", "password", id, password);
    return true;
  });
}

void ServePass(CommandContext& context, TcpCommand& command) {
  const QueryContext& query = context.query;
  AnswerCommand(query.metrics, command, [&]() -> std::optional<std::int32_t> {
    if (query.debugOn) query.log.WriteDebugLog("PASSWORD VALIDATION");
    if (command.Params.empty()) return kReplyMissingParameter;
    const std::string id = command.Param("ID");
    if (id.empty()) return kReplyMissingParameter;
    // Answered before the counted string is read, as for a missing ID: the
    // client's password bytes then start the next line.
    if (LineHasNulByte(command)) return kReplyMissingParameter;
    const std::string password =
        ReadCountedString(command.Connection, context.countedStringTimeLimit);
    if (password.empty()) return kReplyEmptyText;
    // Only texts of 32 bytes or more can be confirmed.
    if (password.size() < 32) return kReplyPasswordMismatch;
    std::string stored;
    // This second event entry holds only the reply code as text, after the entry the operation
    // itself writes.
    if (!LoadExperimentPassword(query, context.passQuerySection, id, stored)) {
      query.log.WriteEventLog(std::to_string(kReplyDatabaseFailed), 1);
      return kReplyDatabaseFailed;
    }
    std::string plain;
    // The result is not checked because it is always true; a cipher exception leaves the lambda
    // instead, and ServePass then replies -204.
    query.cipher.DecryptWithPassphrase(context.experimentPassphrase, stored, plain);
    return ConstantTimeEquals(plain, password) ? kReplyAccepted : kReplyPasswordMismatch;
  });
}

}  // namespace gravix
