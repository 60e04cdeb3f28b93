// Registration of the service's command handlers, and the line check they
// share.
#include "server/commandhandlers.h"

#include "server/gravix.h"

void RegisterCommandHandlers(TGravix& module) {
  module.tcpServer.AddCommandHandler(
      "GET", [&module](gravix::TcpCommand& command) { tcpServerchGETCommand(module, command); });
  module.tcpServer.AddCommandHandler(
      "PUT", [&module](gravix::TcpCommand& command) { tcpServerchPUTCommand(module, command); });
  module.tcpServer.AddCommandHandler(
      "PASS", [&module](gravix::TcpCommand& command) { tcpServerchPASSCommand(module, command); });
}

bool LineHasNulByte(const gravix::TcpCommand& command) {
  return command.RawLine.find('\0') != std::string::npos;
}
