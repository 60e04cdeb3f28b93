// Connection-level events of the service: the handshake (handshake.h), the
// end of a connection, errors, and lines that name no command.
#include <chrono>
#include <typeinfo>

#include "protocol/replycodes.h"
#include "server/connectionitems.h"
#include "server/gravix.h"

void TGravix::tcpServerConnect(gravix::TcpConnection& connection) { handshake_.Run(connection); }

void TGravix::tcpServerDisconnect(gravix::TcpConnection& connection) {
  metrics_.ConnectionEnded(&connection);
  if (DebugOn()) WriteDebugLog("DISCONNECT CLIENT");
}

void TGravix::tcpServerException(gravix::TcpConnection&, const std::exception& error) {
  // The peer's orderly close is the normal end of a connection; classes
  // derived from it are real errors.
  if (typeid(error) == typeid(gravix::ConnectionClosed)) return;
  const std::string text = std::string("TCP Exception: ") + error.what();
  WriteEventLog(text, 1);
  if (DebugOn()) WriteDebugLog(text);
}

void TGravix::tcpServerListenException(const std::exception& error) {
  const std::string text = std::string("TCP Listen Exception: ") + error.what();
  WriteEventLog(text, 1);
  if (DebugOn()) WriteDebugLog(text);
}

void TGravix::tcpServerNoCommandHandler(gravix::TcpConnection& connection,
                                        const std::string& line) {
  const auto start = std::chrono::steady_clock::now();
  if (DebugOn()) WriteDebugLog("Recv: " + line);
  WriteIntegerItem(connection, gravix::kReplyUnknownCommand);
  WriteEventLog(std::to_string(gravix::kReplyUnknownCommand), 2);
  metrics_.RequestAnswered(line.substr(0, line.find(' ')), {}, gravix::kReplyUnknownCommand,
                           std::chrono::steady_clock::now() - start);
}
