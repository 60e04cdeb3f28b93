// GET: the request dispatcher for every read a client makes.
#include "server/getcommand.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/asciicase.h"
#include "protocol/items.h"
#include "protocol/replycodes.h"
#include "server/commandhandlers.h"
#include "server/connectionitems.h"
#include "server/gravix.h"
#include "server/recordqueries.h"

namespace {

// The request's parameters, read by name in this order.
struct GetRequest {
  std::string DBAPI, ID, PW, XTRA1, XTRA2, TBL, COUNTFLD;
  std::string KEY, CONDITION, KEY1, CONDITION1, KEY2, CONDITION2, KEY3, CONDITION3;

  explicit GetRequest(const gravix::TcpCommand& command)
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
std::optional<std::int32_t> ServeGet(TGravix& module, gravix::TcpCommand& command) {
  std::string securePassphrase;
  std::string summary;

  if (module.DebugOn()) module.WriteDebugLog("Recv: " + command.RawLine);
  if (command.Params.size() < 5) return gravix::kReplyMissingParameter;
  const GetRequest r(command);

  // The passphrase follows the line whatever the kind, so it is read before
  // the kind is looked at, and before a NUL byte in the line is answered:
  // otherwise its bytes would be taken for the next command line.
  const bool secure = gravix::AsciiUpperCase(r.PW) == "YES";
  if (secure) {
    securePassphrase =
        ReadCountedString(command.Connection, module.Options().limits.countedStringTimeLimit);
  }
  if (LineHasNulByte(command)) return gravix::kReplyMissingParameter;
  if (secure && securePassphrase.empty()) return gravix::kReplyEmptyText;
  if (r.DBAPI.empty()) return gravix::kReplyMissingParameter;

  gravix::TcpConnection& connection = command.Connection;
  const std::string kind = gravix::AsciiUpperCase(r.DBAPI);
  auto records = [&](int conditionCount, const std::string& table, const std::string& countColumn,
                     const std::string& key, const std::string& condition, const std::string& key1,
                     const std::string& condition1, const std::string& key2,
                     const std::string& condition2, const std::string& key3,
                     const std::string& condition3) -> std::optional<std::int32_t> {
    gravix::ConnectionRecordSink sink(connection, module.Options().recordStreamLimits);
    if (LoadFromXDB(module.Context(), module.RecordQuerySection, sink,
                    module.Options().recordQueryBetweenPasses, conditionCount, secure,
                    securePassphrase, table, countColumn, key, condition, key1, condition1, key2,
                    condition2, key3, condition3)) {
      return std::nullopt;
    }
    return gravix::kReplyDatabaseFailed;
  };
  const std::string none;

  if (kind == "SUMMARY_FIELD") {
    if (r.ID.empty()) return gravix::kReplyMissingParameter;
    if (!LoadSummaryFromXDB(module.Context(), module.SummaryQuerySection, r.ID, summary)) {
      return gravix::kReplyDatabaseFailed;
    }
    std::string reply;
    gravix::AppendIntegerItem(reply, gravix::kReplyAccepted);
    gravix::AppendCountedString(reply, summary);
    connection.Write(reply);
    if (module.DebugOn()) module.WriteDebugLog("SEND: " + summary);
    return std::nullopt;
  }
  if (kind == "EXPERIMENTS_DONE_RECORDS") {
    return records(1, "xp_tbl", "xpid", "status", "done", none, none, none, none, none, none);
  }
  if (kind == "EXPERIMENT_RECORD") {
    if (r.ID.empty()) return gravix::kReplyMissingParameter;
    return records(1, "xp_tbl", "xpid", "experimentid", r.ID, none, none, none, none, none, none);
  }
  if (kind == "MEASUREMENT_RECORDS") {
    if (r.ID.empty() || r.XTRA1.empty() || r.XTRA2.empty()) return gravix::kReplyMissingParameter;
    return records(3, "xpmeasure_tbl", "xpmeasureid", "experimentid", r.ID, "deviceid", r.XTRA1,
                   "primaryorsecondary", r.XTRA2, none, none);
  }

  // The open calls: OPENCALLn takes TBL, COUNTFLD and n key/condition pairs.
  const std::string* pairs[4][2] = {{&r.KEY, &r.CONDITION},
                                    {&r.KEY1, &r.CONDITION1},
                                    {&r.KEY2, &r.CONDITION2},
                                    {&r.KEY3, &r.CONDITION3}};
  for (int n = 0; n <= 4; ++n) {
    if (kind != "OPENCALL" + std::to_string(n)) continue;
    if (r.TBL.empty() || r.COUNTFLD.empty()) return gravix::kReplyMissingParameter;
    for (int i = 0; i < n; ++i) {
      if (pairs[i][0]->empty() || pairs[i][1]->empty()) return gravix::kReplyMissingParameter;
    }
    auto pick = [&](int pair, int side) -> const std::string& {
      return pair < n ? *pairs[pair][side] : none;
    };
    return records(n, r.TBL, r.COUNTFLD, pick(0, 0), pick(0, 1), pick(1, 0), pick(1, 1), pick(2, 0),
                   pick(2, 1), pick(3, 0), pick(3, 1));
  }
  return gravix::kReplyUnknownKind;
}

}  // namespace

void tcpServerchGETCommand(TGravix& module, gravix::TcpCommand& command) {
  AnswerCommand(module.Metrics(), command, [&] { return ServeGet(module, command); });
}
