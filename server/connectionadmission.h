// Admission of new connections against floods: caps on the connections that
// have not completed the handshake, in all and from one address, and on all
// connections together. A connection beyond a cap is refused (the TCP server
// closes it at once, without a reply, before any thread is made for it); the
// refusals are reported as one warning, "Connections refused: N", at most
// once per interval. 127.0.0.1 (the local tools) is exempt from the cap per
// address but counts toward the others. One object serves every listener of
// the service, so the caps hold for all of them together.
//
// Threading: every function is safe from any thread. The counts are under
// mutex_; the warning is written after it is released. Tickets must not
// outlive the object (its owner destroys its TCP servers first).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/tcpserver.h"
#include "server/serverlimits.h"

namespace gravix {

class ConnectionAdmission {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one warning entry; runs on the listener thread or the stopping
  // thread, without the object's lock.
  using Reporter = std::function<void(const std::string& text)>;

  // Uses maxUnauthenticated, maxUnauthenticatedPerAddress, maxConnections
  // and refusedReportInterval of `limits`.
  ConnectionAdmission(const ServerLimits& limits, Reporter report);
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // For TcpServer::OnAdmit. A ticket when a connection from `peerIp` fits
  // within every cap: it counts as not yet through the handshake until the
  // ticket's Established(), and as a connection until the ticket goes.
  // Otherwise null: the refusal is counted and, when the interval since the
  // last warning has passed, reported with every refusal not reported yet.
  std::unique_ptr<AdmissionTicket> Admit(const std::string& peerIp) EXCLUDES(mutex_);

  // Reports the refusals not reported yet, if any, whatever the interval
  // (when the service stops).
  void ReportRefused() EXCLUDES(mutex_);

  // The counts now, for tests and status.
  struct Counts {
    int connections = 0;
    int unauthenticated = 0;
    int unreportedRefusals = 0;
  };
  Counts Current() const EXCLUDES(mutex_);

 private:
  class Ticket;

  // A ticket's connection passed the handshake / ended.
  void Established(const std::string& peerIp) EXCLUDES(mutex_);
  void Ended(const std::string& peerIp, bool established) EXCLUDES(mutex_);
  // Removes one unauthenticated connection of `peerIp` from the counts.
  void DropUnauthenticated(const std::string& peerIp) REQUIRES(mutex_);
  // The warning for the refusals not reported yet, which are then counted
  // as reported; nothing when there are none.
  std::optional<std::string> TakeReport(Clock::time_point now) REQUIRES(mutex_);

  const int maxUnauthenticated_;
  const int maxUnauthenticatedPerAddress_;
  const int maxConnections_;
  const std::chrono::milliseconds reportInterval_;
  const Reporter report_;

  mutable Mutex mutex_;
  int connections_ GUARDED_BY(mutex_) = 0;
  int unauthenticated_ GUARDED_BY(mutex_) = 0;
  // Unauthenticated connections per address; an address leaves at zero, so
  // the map never holds more than maxUnauthenticated entries.
  std::unordered_map<std::string, int> unauthenticatedByAddress_ GUARDED_BY(mutex_);
  int unreported_ GUARDED_BY(mutex_) = 0;
  std::optional<Clock::time_point> lastReport_ GUARDED_BY(mutex_);
};

}  // namespace gravix
