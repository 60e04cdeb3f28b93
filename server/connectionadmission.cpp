#include "server/connectionadmission.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "server/limitkey.h"

namespace gravix {

// Keeps one admitted connection in the counts until it ends. Made before
// the decision, so that a failed allocation changes nothing; one that is not
// admitted is dropped without a trace.
class ConnectionAdmission::Ticket : public AdmissionTicket {
 public:
  explicit Ticket(ConnectionAdmission& owner) : owner_(owner) {}
  ~Ticket() override {
    if (id_) owner_.Ended(*id_);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // Set once, by Admit, before the ticket is handed out.
  void Admitted(std::uint64_t id) {
    assert(!id_);
    id_ = id;
  }

  // Runs on the connection's thread.
  // Only an admitted ticket is handed out, so each has its key.
  void Established() override {
    assert(id_);
    owner_.Established(*id_);
  }
  void Bind(std::function<void()> close) override {
    assert(id_);
    owner_.Bind(*id_, std::move(close));
  }
  void Unbind() override {
    assert(id_);
    owner_.Unbind(*id_);
  }

 private:
  ConnectionAdmission& owner_;
  std::optional<std::uint64_t> id_;
};

ConnectionAdmission::ConnectionAdmission(const ServerLimits& limits, Reporter report)
    : maxUnauthenticated_(limits.maxUnauthenticated),
      maxUnauthenticatedPerAddress_(limits.maxUnauthenticatedPerAddress),
      maxConnections_(limits.maxConnections),
      reportInterval_(limits.refusedReportInterval),
      report_(std::move(report)) {}

std::unique_ptr<AdmissionTicket> ConnectionAdmission::Admit(const std::string& peerIp,
                                                            Clock::time_point now) {
  // Counted by its limits' key: an IPv6 client by its /64.
  const std::string key = LimitKey(peerIp);
  auto ticket = std::make_unique<Ticket>(*this);
  bool admitted = false;
  std::vector<std::string> warnings;
  {
    MutexLock lock(mutex_);
    const bool exempt = IsLocalToolsKey(key);
    auto found = unauthenticatedByAddress_.find(key);
    const int fromAddress = found == unauthenticatedByAddress_.end() ? 0 : found->second;
    admitted = connections_ < maxConnections_ &&
               (exempt || fromAddress < maxUnauthenticatedPerAddress_) &&
               (unauthenticated_ < maxUnauthenticated_ || MakeRoomFor(key));
    if (admitted) {
      ticket->Admitted(nextId_);
      waiting_.emplace(nextId_, Waiting{key, {}});
      ++nextId_;
      ++connections_;
      ++unauthenticated_;
      ++unauthenticatedByAddress_[key];
    } else {
      ++unreported_;
    }
    if ((unreported_ > 0 || unreportedEvictions_ > 0) &&
        (!lastReport_ || now - *lastReport_ >= reportInterval_)) {
      warnings = TakeReport(now);
    }
  }
  if (report_) {
    for (const std::string& warning : warnings) report_(warning);
  }
  if (!admitted) return nullptr;
  return ticket;
}

bool ConnectionAdmission::MakeRoomFor(const std::string& peerIp) {
  int most = 0;
  for (const auto& [ip, count] : unauthenticatedByAddress_) most = std::max(most, count);
  auto own = unauthenticatedByAddress_.find(peerIp);
  const int ownCount = own == unauthenticatedByAddress_.end() ? 0 : own->second;
  std::optional<std::string> victim;
  if (ownCount < most) {
    // The oldest connection of any address that holds the most.
    for (const auto& [id, waiting] : waiting_) {
      auto address = unauthenticatedByAddress_.find(waiting.peerIp);
      if (address != unauthenticatedByAddress_.end() && address->second == most) {
        victim = waiting.peerIp;
        break;
      }
    }
  } else {
    // The newcomer's address holds the most: it may only take a place of
    // its own, and only when no other address holds as many.
    for (const auto& [ip, count] : unauthenticatedByAddress_) {
      if (ip != peerIp && count == most) return false;
    }
    victim = peerIp;
  }
  if (!victim) return false;
  auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const auto& entry) { return entry.second.peerIp == *victim; });
  if (oldest == waiting_.end()) return false;
  std::optional<Waiting> taken = TakeWaiting(oldest->first);
  ++unreportedEvictions_;
  // Under the lock, so that the connection cannot unbind and close its
  // descriptor meanwhile. Not bound yet: Bind closes it.
  if (taken && taken->close) taken->close();
  return true;
}

std::optional<ConnectionAdmission::Waiting> ConnectionAdmission::TakeWaiting(std::uint64_t id) {
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return std::nullopt;
  Waiting waiting = std::move(found->second);
  waiting_.erase(found);
  --unauthenticated_;
  auto address = unauthenticatedByAddress_.find(waiting.peerIp);
  if (address != unauthenticatedByAddress_.end() && --address->second <= 0) {
    unauthenticatedByAddress_.erase(address);
  }
  return waiting;
}

void ConnectionAdmission::ReportRefused(Clock::time_point now) {
  std::vector<std::string> warnings;
  {
    MutexLock lock(mutex_);
    warnings = TakeReport(now);
  }
  if (report_) {
    for (const std::string& warning : warnings) report_(warning);
  }
}

std::vector<std::string> ConnectionAdmission::TakeReport(Clock::time_point now) {
  std::vector<std::string> texts;
  if (unreported_ > 0) texts.push_back("Connections refused: " + std::to_string(unreported_));
  if (unreportedEvictions_ > 0) {
    texts.push_back("Unauthenticated connections closed to make room: " +
                    std::to_string(unreportedEvictions_));
  }
  if (texts.empty()) return texts;
  unreported_ = 0;
  unreportedEvictions_ = 0;
  lastReport_ = now;
  return texts;
}

ConnectionAdmission::Counts ConnectionAdmission::Current() const {
  MutexLock lock(mutex_);
  return Counts{connections_, unauthenticated_, unreported_, unreportedEvictions_};
}

void ConnectionAdmission::Bind(std::uint64_t id, std::function<void()> close) {
  MutexLock lock(mutex_);
  auto found = waiting_.find(id);
  if (found != waiting_.end()) {
    found->second.close = std::move(close);
  } else {
    // Closed to make room before the server bound it.
    close();
  }
}

void ConnectionAdmission::Unbind(std::uint64_t id) {
  MutexLock lock(mutex_);
  auto found = waiting_.find(id);
  if (found != waiting_.end()) found->second.close = nullptr;
}

void ConnectionAdmission::Established(std::uint64_t id) {
  MutexLock lock(mutex_);
  TakeWaiting(id);
}

void ConnectionAdmission::Ended(std::uint64_t id) {
  MutexLock lock(mutex_);
  --connections_;
  TakeWaiting(id);
}

}  // namespace gravix
