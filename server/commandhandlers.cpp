// Registration of the service's command handlers.
#include "server/commandhandlers.h"

#include "protocol/limits.h"
#include "server/getcommand.h"
#include "server/passcommand.h"
#include "server/putcommand.h"

void RegisterCommandHandlers(gravix::TcpServer& server, gravix::CommandContext& context) {
  // A line with more than kMaxCommandLineLength bytes before its line feed ends the connection.
  server.MaxLineLength = gravix::kMaxCommandLineLength;
  // Each lambda captures `context` by reference, so every connection shares its one set of
  // sections; hence the context must outlive the server's threads.
  server.AddCommandHandler(
      "GET", [&context](gravix::TcpCommand& command) { gravix::ServeGet(context, command); });
  server.AddCommandHandler(
      "PUT", [&context](gravix::TcpCommand& command) { gravix::ServePut(context, command); });
  server.AddCommandHandler(
      "PASS", [&context](gravix::TcpCommand& command) { gravix::ServePass(context, command); });
}
