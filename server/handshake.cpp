// The connection's handshake: the server's password checked, slowly for an
// address that keeps guessing.
#include "server/handshake.h"

#include <utility>

#include "common/constanttimeequals.h"
#include "protocol/replycodes.h"
#include "server/connectionitems.h"

namespace gravix {
namespace {

// What the refusals mean, beside their codes in the journal, so that an
// administrator reading the warnings needs no table of codes.
constexpr char kPasswordMismatchMeaning[] = "wrong server password";
constexpr char kSettingsUnreadableMeaning[] = "server settings unreadable, every client is refused";

}  // namespace

Handshake::Handshake(const Settings& settings, ServiceLog& log, ServerMetrics& metrics,
                     GuessingLimiter& guessing, FailureReport reportFailure)
    : password_(settings.password),
      settingsUnreadable_(settings.settingsUnreadable),
      debugOn_(settings.debugOn),
      timeLimit_(settings.timeLimit),
      log_(log),
      metrics_(metrics),
      guessing_(guessing),
      reportFailure_(std::move(reportFailure)) {}

void Handshake::Run(TcpConnection& connection) const {
  HandshakeTally tally(metrics_, &connection);
  // A client gets this long to send both counted strings of the handshake;
  // after a successful handshake only announced counted strings are timed.
  connection.SetReadTimeLimit(timeLimit_);
  std::string password;
  try {
    password = ReadCountedString(connection);
    ReadCountedString(connection);  // the client's identification, not used
  } catch (const ECountedStringTooLong& e) {
    // The server runs no exception event for a failed connect; the refusal
    // still belongs in the log. The connection is already closed.
    tally.Set(HandshakeResult::kTooLong);
    if (reportFailure_) reportFailure_(connection, e);
    throw;
  } catch (const SocketTimeout&) {
    tally.Set(HandshakeResult::kTimedOut);
    metrics_.CountLimit(LimitHit::kCountedStringTimeout);
    throw;
  }
  connection.ClearReadTimeLimit();

  // A refused client is disconnected after its reply: no command is served
  // on a connection that did not authenticate.
  if (settingsUnreadable_) {
    tally.Set(HandshakeResult::kSettingsUnreadable);
    WriteIntegerItem(connection, kReplySettingsUnreadable);
    log_.WriteEventLog(
        std::to_string(kReplySettingsUnreadable), 1,
        {{"GRAVIX_MEANING", kSettingsUnreadableMeaning}, {"GRAVIX_PEER", connection.PeerIp()}});
    if (debugOn_) log_.WriteDebugLog("Server Error 101");
    connection.Disconnect();
    return;
  }
  // Compared in constant time, so that response times do not reveal how
  // much of a guessed password was right.
  if (!ConstantTimeEquals(password, password_)) {
    // An address that keeps guessing waits for each further answer. A stop
    // or the client's close ends the wait, and the answer is not sent.
    const std::chrono::milliseconds delay = guessing_.Rejected(connection.PeerIp());
    tally.Set(HandshakeResult::kPasswordMismatch);
    if (delay.count() > 0) metrics_.CountLimit(LimitHit::kGuessingDelay);
    if (delay.count() == 0 || connection.Pause(delay)) {
      WriteIntegerItem(connection, kReplyPasswordMismatch);
    }
    EventFields fields{{"GRAVIX_MEANING", kPasswordMismatchMeaning},
                       {"GRAVIX_PEER", connection.PeerIp()}};
    if (delay.count() > 0)
      fields.emplace_back("GRAVIX_GUESSING_DELAY_MS", std::to_string(delay.count()));
    log_.WriteEventLog(std::to_string(kReplyPasswordMismatch), 2, fields);
    if (debugOn_) log_.WriteDebugLog("Server Error 102");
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
  if (debugOn_) {
    log_.WriteDebugLog("OnConnect IP: " + connection.PeerIp());
    log_.WriteDebugLog("OnConnect Port: " + std::to_string(connection.PeerPort()));
    log_.WriteDebugLog("CONNECT VALIDATE CLIENT");
  }
  WriteIntegerItem(connection, kReplyAccepted);
  tally.Set(HandshakeResult::kAccepted);
  if (debugOn_) log_.WriteDebugLog("CONNECT OK");
}

}  // namespace gravix
