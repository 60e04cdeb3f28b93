// A handler's outcome as its reply, counted.
#include "server/commandanswer.h"

#include <chrono>
#include <string_view>

#include "protocol/replycodes.h"
#include "server/connectionitems.h"

bool LineHasNulByte(const gravix::TcpCommand& command) {
  return command.RawLine.find('\0') != std::string::npos;
}

void AnswerCommand(gravix::ServerMetrics& metrics, gravix::TcpCommand& command,
                   const std::function<std::optional<std::int32_t>()>& serve) {
  const auto start = std::chrono::steady_clock::now();
  // Counted on every way out; nothing means the connection ended unanswered.
  std::optional<std::int32_t> counted;
  struct Count {
    gravix::ServerMetrics& metrics;
    const gravix::TcpCommand& command;
    const std::chrono::steady_clock::time_point start;
    const std::optional<std::int32_t>& code;
    ~Count() {
      const std::string_view line = command.RawLine;
      metrics.RequestAnswered(line.substr(0, line.find(' ')), command.Param("DBAPI"), code,
                              std::chrono::steady_clock::now() - start);
    }
  } count{metrics, command, start, counted};

  std::optional<std::int32_t> reply;
  try {
    reply = serve();
  } catch (const gravix::ECountedStringTooLong&) {
    throw;  // the connection is closed; the TCP server logs it
  } catch (const gravix::ECountedStringTimedOut&) {
    metrics.CountLimit(gravix::LimitHit::kCountedStringTimeout);
    reply = gravix::kReplyServeFailed;
  } catch (...) {
    reply = gravix::kReplyServeFailed;
  }
  // A request whose connection failed under it is counted as ended
  // unanswered, whatever the last write below tries.
  if (command.Connection.Connected()) counted = reply.value_or(gravix::kReplyAccepted);
  if (reply) WriteIntegerItem(command.Connection, *reply);
}
