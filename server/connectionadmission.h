// Admission of new connections against floods: caps on the connections that
// have not completed the handshake, in all and from one address, and on all
// connections together. A connection beyond a cap is refused (the TCP server
// closes it at once, without a reply, before any thread is made for it); the
// refusals are reported as one warning, "Connections refused: N", at most
// once per interval. 127.0.0.1 and ::1 (the local tools) is exempt from the cap per
// address but counts toward the others. One object serves every listener of
// the service, so the caps hold for all of them together.
// An address here is the client's LimitKey: an IPv6 client counts by its
// /64, an IPv4 client reached over IPv6 as its IPv4 address.
//
// A full cap on unauthenticated connections does not simply turn newcomers
// away, or a few addresses that open silent connections would keep every
// place: the oldest unauthenticated connection of the address that holds
// the most is closed to make room. A newcomer whose own address holds as
// many as any other is refused instead; one whose address holds more than
// every other replaces its own oldest. The closes are reported like the
// refusals, as "Unauthenticated connections closed to make room: N".
//
// Threading: every function is safe from any thread. The counts are under
// mutex_; the warning is written after it is released. Tickets must not
// outlive the object (its owner destroys its TCP servers first).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net/tcpserver.h"
#include "platform/posix/mutex.h"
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

  // For TcpServer::OnAdmit: a connection from `peerIp` arrives at `now`. A
  // ticket when it fits within every cap, if need be after closing another
  // (see above): it counts as not yet through the handshake until the
  // ticket's Established() or until it is closed to make room, and as a
  // connection until the ticket goes. Otherwise null: the refusal is
  // counted and, when the interval since the last warning has passed at
  // `now`, reported with every refusal and close not reported yet.
  std::unique_ptr<AdmissionTicket> Admit(const std::string& peerIp,
                                         Clock::time_point now = Clock::now()) EXCLUDES(mutex_);

  // Reports the refusals not reported yet, if any, whatever the interval
  // (when the service stops); the next interval starts at `now`.
  void ReportRefused(Clock::time_point now = Clock::now()) EXCLUDES(mutex_);

  // The counts now, for tests and status.
  struct Counts {
    int connections = 0;
    int unauthenticated = 0;
    int unreportedRefusals = 0;
    int unreportedEvictions = 0;
  };
  Counts Current() const EXCLUDES(mutex_);

 private:
  class Ticket;

  // One connection not yet through the handshake.
  struct Waiting {
    std::string peerIp;
    // Shuts the connection down; empty until the ticket is bound and again
    // once it is unbound.
    std::function<void()> close;
  };

  // A ticket's connection is bound / unbound (AdmissionTicket::Bind), passed
  // the handshake, ended. `id` is the ticket's key in waiting_.
  void Bind(std::uint64_t id, std::function<void()> close) EXCLUDES(mutex_);
  void Unbind(std::uint64_t id) EXCLUDES(mutex_);
  void Established(std::uint64_t id) EXCLUDES(mutex_);
  void Ended(std::uint64_t id) EXCLUDES(mutex_);
  // Removes the connection `id` from the unauthenticated ones, if it is
  // still among them; returns its entry.
  std::optional<Waiting> TakeWaiting(std::uint64_t id) REQUIRES(mutex_);
  // With every place for unauthenticated connections taken: closes the one
  // that makes room for a newcomer from `peerIp` and returns true, or
  // returns false when the newcomer is to be refused.
  bool MakeRoomFor(const std::string& peerIp) REQUIRES(mutex_);
  // The warnings for the refusals and closes not reported yet, which are
  // then counted as reported; empty when there are none.
  std::vector<std::string> TakeReport(Clock::time_point now) REQUIRES(mutex_);

  const int maxUnauthenticated_;
  const int maxUnauthenticatedPerAddress_;
  const int maxConnections_;
  const std::chrono::milliseconds reportInterval_;
  const Reporter report_;

  mutable Mutex mutex_;
  int connections_ GUARDED_BY(mutex_) = 0;
  int unauthenticated_ GUARDED_BY(mutex_) = 0;
  // The unauthenticated connections by ticket key, which grows with each
  // admission, so the oldest come first.
  std::map<std::uint64_t, Waiting> waiting_ GUARDED_BY(mutex_);
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 0;
  // Unauthenticated connections per address; an address leaves at zero, so
  // the map never holds more than maxUnauthenticated entries.
  std::unordered_map<std::string, int> unauthenticatedByAddress_ GUARDED_BY(mutex_);
  int unreported_ GUARDED_BY(mutex_) = 0;
  int unreportedEvictions_ GUARDED_BY(mutex_) = 0;
  std::optional<Clock::time_point> lastReport_ GUARDED_BY(mutex_);
};

}  // namespace gravix
