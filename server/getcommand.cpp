// GET: the request dispatcher for every read a client makes.
#include "server/getcommand.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/asciicase.h"
#include "protocol/items.h"
#include "protocol/replycodes.h"
#include "server/commandanswer.h"
#include "server/connectionitems.h"
#include "server/recordqueries.h"

namespace gravix {
namespace {

// The request's parameters, read by name in this order.
struct GetRequest {
  std::string DBAPI, ID, PW, XTRA1, XTRA2, TBL, COUNTFLD;
  std::string KEY, CONDITION, KEY1, CONDITION1, KEY2, CONDITION2, KEY3, CONDITION3;

  explicit GetRequest(const TcpCommand& command)
      : DBAPI(command.Param("DBAPI")),
        ID(command.Param("ID")),
        PW(command.Param("PW")),
        XTRA1(command.Param("XTRA1")),
        XTRA2(command.Param("XTRA2")),
        TBL(command.Param("TBL")),
        COUNTFLD(command.Param("COUNTFLD")),
        KEY(command.Param("KEY")),
        CONDITION(command.Param("CONDITION")),
        KEY1(command.Param("KEY1")),
        CONDITION1(command.Param("CONDITION1")),
        KEY2(command.Param("KEY2")),
        CONDITION2(command.Param("CONDITION2")),
        KEY3(command.Param("KEY3")),
        CONDITION3(command.Param("CONDITION3")) {}
};

// Serves one request; returns the reply code to send, or nothing when the
// answer has been written already.
std::optional<std::int32_t> AnswerGet(CommandContext& context, TcpCommand& command) {
  const QueryContext& query = context.query;
  std::string securePassphrase;
  std::string summary;

  if (query.debugOn) query.log.WriteDebugLog("Recv: " + command.RawLine);
  if (command.Params.size() < 5) return kReplyMissingParameter;
  const GetRequest r(command);

  // The passphrase follows the line whatever the kind, so it is read before
  // the kind is looked at, and before a NUL byte in the line is answered:
  // otherwise its bytes would be taken for the next command line.
  const bool secure = AsciiUpperCase(r.PW) == "YES";
  if (secure) {
    securePassphrase = ReadCountedString(command.Connection, context.countedStringTimeLimit);
  }
  if (LineHasNulByte(command)) return kReplyMissingParameter;
  if (secure && securePassphrase.empty()) return kReplyEmptyText;
  if (r.DBAPI.empty()) return kReplyMissingParameter;

  TcpConnection& connection = command.Connection;
  const std::string kind = AsciiUpperCase(r.DBAPI);
  auto records = [&](RecordQuery request) -> std::optional<std::int32_t> {
    ConnectionRecordSink sink(connection, context.recordStreamLimits);
    if (LoadRecords(query, context.recordQuerySection, sink, context.recordQueryBetweenPasses,
                    request, secure, securePassphrase)) {
      return std::nullopt;
    }
    return kReplyDatabaseFailed;
  };

  if (kind == "SUMMARY_FIELD") {
    if (r.ID.empty()) return kReplyMissingParameter;
    if (!LoadSummary(query, context.summaryQuerySection, r.ID, summary)) {
      return kReplyDatabaseFailed;
    }
    std::string reply;
    AppendIntegerItem(reply, kReplyAccepted);
    AppendCountedString(reply, summary);
    connection.Write(reply);
    if (query.debugOn) query.log.WriteDebugLog("SEND: " + summary);
    return std::nullopt;
  }
  if (kind == "EXPERIMENTS_DONE_RECORDS") {
    return records({"xp_tbl", "xpid", {{"status", "done"}}});
  }
  if (kind == "EXPERIMENT_RECORD") {
    if (r.ID.empty()) return kReplyMissingParameter;
    return records({"xp_tbl", "xpid", {{"experimentid", r.ID}}});
  }
  if (kind == "MEASUREMENT_RECORDS") {
    if (r.ID.empty() || r.XTRA1.empty() || r.XTRA2.empty()) return kReplyMissingParameter;
    return records(
        {"xpmeasure_tbl",
         "xpmeasureid",
         {{"experimentid", r.ID}, {"deviceid", r.XTRA1}, {"primaryorsecondary", r.XTRA2}}});
  }

  // The open calls: OPENCALLn takes TBL, COUNTFLD and n key/condition pairs.
  const std::string* pairs[RecordQuery::kMaxConditions][2] = {{&r.KEY, &r.CONDITION},
                                                              {&r.KEY1, &r.CONDITION1},
                                                              {&r.KEY2, &r.CONDITION2},
                                                              {&r.KEY3, &r.CONDITION3}};
  for (std::size_t n = 0; n <= RecordQuery::kMaxConditions; ++n) {
    if (kind != "OPENCALL" + std::to_string(n)) continue;
    if (r.TBL.empty() || r.COUNTFLD.empty()) return kReplyMissingParameter;
    RecordQuery request{r.TBL, r.COUNTFLD, {}};
    for (std::size_t i = 0; i < n; ++i) {
      if (pairs[i][0]->empty() || pairs[i][1]->empty()) return kReplyMissingParameter;
      request.conditions.push_back({*pairs[i][0], *pairs[i][1]});
    }
    return records(std::move(request));
  }
  return kReplyUnknownKind;
}

}  // namespace

void ServeGet(CommandContext& context, TcpCommand& command) {
  AnswerCommand(context.query.metrics, command, [&] { return AnswerGet(context, command); });
}

}  // namespace gravix
