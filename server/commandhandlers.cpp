// Registration of the service's command handlers, and what they share.
#include "server/commandhandlers.h"

#include "protocol/limits.h"
#include "protocol/replycodes.h"
#include "server/connectionitems.h"
#include "server/getcommand.h"
#include "server/gravix.h"
#include "server/putpass.h"

void RegisterCommandHandlers(gravix::TcpServer& server, TGravix& module) {
  server.MaxLineLength = gravix::kMaxCommandLineLength;
  server.AddCommandHandler(
      "GET", [&module](gravix::TcpCommand& command) { tcpServerchGETCommand(module, command); });
  server.AddCommandHandler(
      "PUT", [&module](gravix::TcpCommand& command) { tcpServerchPUTCommand(module, command); });
  server.AddCommandHandler(
      "PASS", [&module](gravix::TcpCommand& command) { tcpServerchPASSCommand(module, command); });
}

bool LineHasNulByte(const gravix::TcpCommand& command) {
  return command.RawLine.find('\0') != std::string::npos;
}

void AnswerCommand(gravix::TcpCommand& command,
                   const std::function<std::optional<std::int32_t>()>& serve) {
  std::optional<std::int32_t> reply;
  try {
    reply = serve();
  } catch (const gravix::ECountedStringTooLong&) {
    throw;  // the connection is closed; the TCP server logs it
  } catch (...) {
    reply = gravix::kReplyServeFailed;
  }
  if (reply) WriteIntegerItem(command.Connection, *reply);
}
