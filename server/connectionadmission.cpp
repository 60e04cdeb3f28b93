#include "server/connectionadmission.h"

#include <utility>

namespace gravix {

namespace {

constexpr const char* kLocalTools = "127.0.0.1";

}  // namespace

// Keeps one admitted connection in the counts until it ends.
class ConnectionAdmission::Ticket : public AdmissionTicket {
 public:
  Ticket(ConnectionAdmission& owner, std::string peerIp)
      : owner_(owner), peerIp_(std::move(peerIp)) {}
  ~Ticket() override { owner_.Ended(peerIp_, established_); }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // Runs on the connection's thread, as does nothing else of the ticket
  // but its destruction after the thread ended.
  void Established() override {
    if (established_) return;
    established_ = true;
    owner_.Established(peerIp_);
  }

 private:
  ConnectionAdmission& owner_;
  const std::string peerIp_;
  bool established_ = false;
};

ConnectionAdmission::ConnectionAdmission(const ServerLimits& limits, Reporter report)
    : maxUnauthenticated_(limits.maxUnauthenticated),
      maxUnauthenticatedPerAddress_(limits.maxUnauthenticatedPerAddress),
      maxConnections_(limits.maxConnections),
      reportInterval_(limits.refusedReportInterval),
      report_(std::move(report)) {}

std::unique_ptr<AdmissionTicket> ConnectionAdmission::Admit(const std::string& peerIp) {
  std::optional<std::string> warning;
  {
    MutexLock lock(mutex_);
    const bool exempt = peerIp == kLocalTools;
    auto found = unauthenticatedByAddress_.find(peerIp);
    const int fromAddress = found == unauthenticatedByAddress_.end() ? 0 : found->second;
    if (connections_ < maxConnections_ && unauthenticated_ < maxUnauthenticated_ &&
        (exempt || fromAddress < maxUnauthenticatedPerAddress_)) {
      // The ticket is made before the counts change: should it fail, nothing
      // is counted for a connection that was never admitted.
      auto ticket = std::make_unique<Ticket>(*this, peerIp);
      ++connections_;
      ++unauthenticated_;
      ++unauthenticatedByAddress_[peerIp];
      return ticket;
    }
    ++unreported_;
    const Clock::time_point now = Clock::now();
    if (!lastReport_ || now - *lastReport_ >= reportInterval_) warning = TakeReport(now);
  }
  if (warning && report_) report_(*warning);
  return nullptr;
}

void ConnectionAdmission::ReportRefused() {
  std::optional<std::string> warning;
  {
    MutexLock lock(mutex_);
    warning = TakeReport(Clock::now());
  }
  if (warning && report_) report_(*warning);
}

std::optional<std::string> ConnectionAdmission::TakeReport(Clock::time_point now) {
  if (unreported_ == 0) return std::nullopt;
  std::string text = "Connections refused: " + std::to_string(unreported_);
  unreported_ = 0;
  lastReport_ = now;
  return text;
}

ConnectionAdmission::Counts ConnectionAdmission::Current() const {
  MutexLock lock(mutex_);
  return Counts{connections_, unauthenticated_, unreported_};
}

void ConnectionAdmission::Established(const std::string& peerIp) {
  MutexLock lock(mutex_);
  DropUnauthenticated(peerIp);
}

void ConnectionAdmission::Ended(const std::string& peerIp, bool established) {
  MutexLock lock(mutex_);
  --connections_;
  if (!established) DropUnauthenticated(peerIp);
}

void ConnectionAdmission::DropUnauthenticated(const std::string& peerIp) {
  --unauthenticated_;
  auto found = unauthenticatedByAddress_.find(peerIp);
  if (found != unauthenticatedByAddress_.end() && --found->second <= 0) {
    unauthenticatedByAddress_.erase(found);
  }
}

}  // namespace gravix
