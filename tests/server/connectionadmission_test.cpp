#include "server/connectionadmission.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gravix {
namespace {

using std::chrono::milliseconds;

ServerLimits Limits() {
  ServerLimits limits;
  limits.maxUnauthenticated = 4;
  limits.maxUnauthenticatedPerAddress = 2;
  limits.maxConnections = 6;
  limits.refusedReportInterval = milliseconds(60000);
  return limits;
}

class ConnectionAdmissionTest : public ::testing::Test {
 protected:
  explicit ConnectionAdmissionTest(const ServerLimits& limits = Limits())
      : admission_(limits, [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(mutex_);
          reports_.push_back(text);
        }) {}

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  std::mutex mutex_;
  std::vector<std::string> reports_;
  ConnectionAdmission admission_;
};

TEST_F(ConnectionAdmissionTest, EachCapRefusesOnlyBeyondItself) {
  // A sequence of arrivals, and whether each is admitted.
  struct Arrival {
    const char* ip;
    bool admitted;
  };
  const Arrival arrivals[] = {
      {"10.0.0.1", true},  {"10.0.0.1", true},   {"10.0.0.1", false},  // third from one address
      {"127.0.0.1", true},                        // the local tools have no cap per address
      {"127.0.0.1", true}, {"127.0.0.1", false},  // but count toward the cap on all of them
  };
  std::vector<std::unique_ptr<AdmissionTicket>> tickets;
  for (const Arrival& a : arrivals) {
    SCOPED_TRACE(std::string(a.ip) + " #" + std::to_string(tickets.size()));
    std::unique_ptr<AdmissionTicket> ticket = admission_.Admit(a.ip);
    EXPECT_EQ(ticket != nullptr, a.admitted);
    if (ticket) tickets.push_back(std::move(ticket));
  }
  EXPECT_EQ(admission_.Current().unauthenticated, 4);
  EXPECT_EQ(admission_.Current().connections, 4);

  // A handshake makes room among the unauthenticated ones, also for its
  // own address; the cap on all connections still holds.
  tickets[0]->Established();
  tickets[0]->Established();  // a second call changes nothing
  EXPECT_EQ(admission_.Current().unauthenticated, 3);
  auto fifth = admission_.Admit("10.0.0.1");
  ASSERT_NE(fifth, nullptr);
  fifth->Established();
  auto sixth = admission_.Admit("10.0.0.3");
  ASSERT_NE(sixth, nullptr);
  sixth->Established();
  EXPECT_EQ(admission_.Current().connections, 6);
  EXPECT_EQ(admission_.Admit("10.0.0.4"), nullptr);  // six connections in all

  // Ending connections gives their places back: an established one frees
  // a connection, an unauthenticated one also its address's place.
  fifth.reset();
  sixth.reset();
  tickets[1].reset();  // 10.0.0.1, never established
  EXPECT_EQ(admission_.Current().connections, 3);
  EXPECT_EQ(admission_.Current().unauthenticated, 2);
  EXPECT_NE(admission_.Admit("10.0.0.1"), nullptr);
  tickets.clear();
  EXPECT_EQ(admission_.Current().connections, 0);
  EXPECT_EQ(admission_.Current().unauthenticated, 0);
}

TEST_F(ConnectionAdmissionTest, TheCapPerAddressCountsAnIpv6SubnetAndAMappedAddressAsOne) {
  const struct {
    const char* ip;
    bool admitted;
  } arrivals[] = {
      {"2001:db8::1", true},
      {"2001:db8::2:1", true},
      {"2001:db8::ffff:1", false},  // a third from the same /64
      {"2001:db8:0:1::1", true},    // the next /64 is another address
      {"::ffff:10.0.0.1", true},
      {"10.0.0.1", false},  // the same client as the mapped one before it
  };
  ServerLimits limits = Limits();
  limits.maxUnauthenticated = 10;
  // Declared before the tickets, which must not outlive it.
  ConnectionAdmission admission(limits, nullptr);
  std::vector<std::unique_ptr<AdmissionTicket>> tickets;
  std::unique_ptr<AdmissionTicket> first = admission.Admit("10.0.0.1");
  ASSERT_NE(first, nullptr);
  for (const auto& a : arrivals) {
    SCOPED_TRACE(a.ip);
    std::unique_ptr<AdmissionTicket> ticket = admission.Admit(a.ip);
    EXPECT_EQ(ticket != nullptr, a.admitted);
    if (ticket) tickets.push_back(std::move(ticket));
  }
}

// A ticket as the TCP server holds it: bound to a connection whose close
// is recorded.
struct BoundTicket {
  std::unique_ptr<AdmissionTicket> ticket;
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

TEST_F(ConnectionAdmissionTest, AFullCapClosesTheOldestOfTheAddressHoldingTheMost) {
  std::vector<BoundTicket> held;
  auto arrive = [&](const char* ip) {
    BoundTicket t;
    t.ticket = admission_.Admit(ip);
    if (t.ticket) t.ticket->Bind([closed = t.closed] { *closed = true; });
    held.push_back(std::move(t));
  };
  // Four places, two per address.
  for (const char* ip : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) arrive(ip);
  struct Arrival {
    const char* ip;
    int closes;  // the index of the ticket closed; -1: none, the arrival is refused
  };
  const Arrival arrivals[] = {
      {"10.0.0.3", 0},    // #4: the oldest of the two that hold the most
      {"10.0.0.3", 2},    // #5: 10.0.0.2 holds the most now
      {"10.0.0.3", -1},   // its own cap per address
      {"10.0.0.1", 4},    // #7: 10.0.0.3 holds the most
      {"10.0.0.1", -1},   // its own cap per address again
      {"127.0.0.1", 1},   // #9: no cap per address, but no privilege either
      {"127.0.0.1", -1},  // holds one, as many as every other address
      {"10.0.0.4", 3},    // #11: the oldest of the four that hold one
  };
  for (const Arrival& a : arrivals) {
    SCOPED_TRACE(std::string(a.ip) + " #" + std::to_string(held.size()));
    arrive(a.ip);
    EXPECT_EQ(held.back().ticket != nullptr, a.closes >= 0);
    for (std::size_t i = 0; i + 1 < held.size(); ++i) {
      EXPECT_EQ(*held[i].closed, static_cast<int>(i) == a.closes) << "#" << i;
      *held[i].closed = false;
    }
    EXPECT_EQ(admission_.Current().unauthenticated, 4);
    // A closed connection ends soon, and its ticket with it; the first one
    // closed stays for the checks below.
    if (a.closes > 0) held[a.closes].ticket.reset();
  }
  // A closed connection counts as a connection until its ticket goes, and
  // neither its end nor a late handshake counts it again.
  EXPECT_EQ(admission_.Current().connections, 5);
  held[0].ticket->Established();
  held[0].ticket.reset();
  EXPECT_EQ(admission_.Current().connections, 4);
  EXPECT_EQ(admission_.Current().unauthenticated, 4);
  // Reported like the refusals: the first at once, the rest later.
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"Unauthenticated connections closed to make room: 1"});
  admission_.ReportRefused();
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{"Unauthenticated connections closed to make room: 1",
                                      "Connections refused: 3",
                                      "Unauthenticated connections closed to make room: 4"}));
}

TEST_F(ConnectionAdmissionTest, AConnectionClosedBeforeItIsBoundIsClosedWhenItIsBound) {
  std::vector<std::unique_ptr<AdmissionTicket>> held;
  for (const char* ip : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) {
    held.push_back(admission_.Admit(ip));
  }
  auto newcomer = admission_.Admit("10.0.0.3");
  ASSERT_NE(newcomer, nullptr);
  bool closed = false;
  held[0]->Bind([&closed] { closed = true; });
  EXPECT_TRUE(closed);
  // An unbound connection is not closed any more, but still makes room.
  bool unboundClosed = false;
  held[2]->Bind([&unboundClosed] { unboundClosed = true; });
  held[2]->Unbind();
  EXPECT_NE(admission_.Admit("10.0.0.4"), nullptr);
  EXPECT_FALSE(unboundClosed);
}

TEST_F(ConnectionAdmissionTest, RefusalsAreReportedAtMostOncePerInterval) {
  std::vector<std::unique_ptr<AdmissionTicket>> held;
  held.push_back(admission_.Admit("10.0.0.1"));
  held.push_back(admission_.Admit("10.0.0.1"));
  // The first refusal is reported at once, the later ones wait for the
  // interval to pass, or for the stop.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(admission_.Admit("10.0.0.1"), nullptr);
  EXPECT_EQ(Reports(), std::vector<std::string>{"Connections refused: 1"});
  EXPECT_EQ(admission_.Current().unreportedRefusals, 4);
  admission_.ReportRefused();
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{"Connections refused: 1", "Connections refused: 4"}));
  admission_.ReportRefused();  // nothing new: nothing written
  EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(ConnectionAdmissionTest, TheNextRefusalAfterTheIntervalReportsTheCountSinceTheLast) {
  // Arrivals from one address at a time after the start (the interval is
  // 60 s), whether each is admitted, and every report written by then.
  struct Step {
    int atMs;
    bool admitted;
    std::vector<std::string> reports;
  };
  const std::string one = "Connections refused: 1";
  const std::string four = "Connections refused: 4";
  const std::string two = "Connections refused: 2";
  const Step steps[] = {
      {0, true, {}},
      {1, true, {}},
      {2, false, {one}},  // the first refusal is reported at once
      {3, false, {one}},  // the next ones wait for the interval
      {59000, false, {one}},
      {60001, false, {one}},        // 59999 ms after the report: not yet
      {60002, false, {one, four}},  // the interval has passed: all since then
      {60003, false, {one, four}},
      {120002, false, {one, four, two}},
      {120003, false, {one, four, two}},
  };
  const ConnectionAdmission::Clock::time_point start = ConnectionAdmission::Clock::now();
  std::vector<std::unique_ptr<AdmissionTicket>> held;
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.atMs) + " ms");
    std::unique_ptr<AdmissionTicket> ticket =
        admission_.Admit("10.0.0.1", start + milliseconds(s.atMs));
    EXPECT_EQ(ticket != nullptr, s.admitted);
    EXPECT_EQ(Reports(), s.reports);
    if (ticket) held.push_back(std::move(ticket));
  }
  // The stop reports the one left over, whatever the interval.
  admission_.ReportRefused(start + milliseconds(120004));
  EXPECT_EQ(Reports(), (std::vector<std::string>{one, four, two, one}));
}

TEST_F(ConnectionAdmissionTest, CountsStayExactUnderConcurrentArrivalsAndEnds) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::string ip = "10.0.1." + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        auto ticket = admission_.Admit(ip);
        if (ticket && i % 2 == 0) ticket->Established();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const ConnectionAdmission::Counts counts = admission_.Current();
  EXPECT_EQ(counts.connections, 0);
  EXPECT_EQ(counts.unauthenticated, 0);
  // Every address can still fill its share.
  std::vector<std::unique_ptr<AdmissionTicket>> held;
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 2; ++k) held.push_back(admission_.Admit("10.0.1." + std::to_string(t)));
  }
  for (const auto& ticket : held) EXPECT_NE(ticket, nullptr);
}

}  // namespace
}  // namespace gravix
