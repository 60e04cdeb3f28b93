// Connection-level events of the service: the handshake, the end of a
// connection, errors, and lines that name no command.
#include <chrono>
#include <typeinfo>

#include "common/constanttimeequals.h"
#include "protocol/replycodes.h"
#include "server/connectionitems.h"
#include "server/gravix.h"

void TGravix::tcpServerConnect(gravix::TcpConnection& connection) {
  gravix::HandshakeTally tally(metrics_, &connection);
  // A client gets this long to send both counted strings of the handshake;
  // after a successful handshake only announced counted strings are timed.
  connection.SetReadTimeLimit(Options().limits.countedStringTimeLimit);
  std::string password;
  try {
    password = ReadCountedString(connection);
    ReadCountedString(connection);  // the client's identification, not used
  } catch (const gravix::ECountedStringTooLong& e) {
    // The server runs no exception event for a failed connect; the refusal
    // still belongs in the log. The connection is already closed.
    tally.Set(gravix::HandshakeResult::kTooLong);
    tcpServerException(connection, e);
    throw;
  } catch (const gravix::SocketTimeout&) {
    tally.Set(gravix::HandshakeResult::kTimedOut);
    metrics_.CountLimit(gravix::LimitHit::kCountedStringTimeout);
    throw;
  }
  connection.ClearReadTimeLimit();

  // A refused client is disconnected after its reply: no command is served
  // on a connection that did not authenticate.
  if (SettingsLoadFailed()) {
    tally.Set(gravix::HandshakeResult::kSettingsUnreadable);
    WriteIntegerItem(connection, gravix::kReplySettingsUnreadable);
    WriteEventLog(std::to_string(gravix::kReplySettingsUnreadable), 1);
    if (DebugOn()) WriteDebugLog("Server Error 101");
    connection.Disconnect();
    return;
  }
  // Compared in constant time, so that response times do not reveal how
  // much of a guessed password was right.
  if (!gravix::ConstantTimeEquals(password, Settings().Password)) {
    // An address that keeps guessing waits for each further answer. A stop
    // or the client's close ends the wait, and the answer is not sent.
    const std::chrono::milliseconds delay = guessing_.Rejected(connection.PeerIp());
    tally.Set(gravix::HandshakeResult::kPasswordMismatch);
    if (delay.count() > 0) metrics_.CountLimit(gravix::LimitHit::kGuessingDelay);
    if (delay.count() == 0 || connection.Pause(delay)) {
      WriteIntegerItem(connection, gravix::kReplyPasswordMismatch);
    }
    WriteEventLog(std::to_string(gravix::kReplyPasswordMismatch), 2,
                  {{"GRAVIX_PEER", connection.PeerIp()}});
    if (DebugOn()) WriteDebugLog("Server Error 102");
    connection.Disconnect();
    return;
  }
  // While the address is being delayed, the right password waits as long
  // as a wrong one: were it answered at once, a guesser could close after a
  // moment and take silence for "wrong". Unanswered, it counts as wrong.
  const std::chrono::milliseconds delay = guessing_.RightPassword(connection.PeerIp());
  if (delay.count() > 0 && !connection.Pause(delay)) {
    connection.Disconnect();
    return;
  }
  guessing_.Succeeded(connection.PeerIp());
  connection.MarkEstablished();
  if (DebugOn()) {
    WriteDebugLog("OnConnect IP: " + connection.PeerIp());
    WriteDebugLog("OnConnect Port: " + std::to_string(connection.PeerPort()));
    WriteDebugLog("CONNECT VALIDATE CLIENT");
  }
  WriteIntegerItem(connection, gravix::kReplyAccepted);
  tally.Set(gravix::HandshakeResult::kAccepted);
  if (DebugOn()) WriteDebugLog("CONNECT OK");
}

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
