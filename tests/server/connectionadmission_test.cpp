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
      {"10.0.0.2", false},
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

class ShortIntervalAdmissionTest : public ConnectionAdmissionTest {
 protected:
  static ServerLimits Short() {
    ServerLimits limits = Limits();
    limits.refusedReportInterval = milliseconds(300);
    return limits;
  }
  ShortIntervalAdmissionTest() : ConnectionAdmissionTest(Short()) {}
};

TEST_F(ShortIntervalAdmissionTest, TheNextRefusalAfterTheIntervalReportsTheCountSinceTheLast) {
  auto a = admission_.Admit("10.0.0.1");
  auto b = admission_.Admit("10.0.0.1");
  for (int i = 0; i < 3; ++i) admission_.Admit("10.0.0.1");
  std::this_thread::sleep_for(milliseconds(400));
  admission_.Admit("10.0.0.1");
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{"Connections refused: 1", "Connections refused: 3"}));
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
