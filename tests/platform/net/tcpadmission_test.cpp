// The TCP server's admission event and its tickets, and a connection's
// interruptible pause, over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcpserver.h"
#include "tests/support/exhausteddescriptors.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"

namespace gravix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ExhaustedDescriptors;
using test::RawClient;

// What the tickets and events saw, shared with the server's threads.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> admitted;  // peer addresses OnAdmit saw
  int connects = 0;
  int established = 0;
  int ticketsAlive = 0;
  std::vector<std::string> listenErrors;
  std::vector<int> descriptorErrors;  // what OnDescriptorsExhausted saw

  template <typename Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return done(); });
  }
  void Change(const std::function<void()>& f) {
    std::lock_guard<std::mutex> lock(mutex);
    f();
    changed.notify_all();
  }
};

class CountingTicket : public AdmissionTicket {
 public:
  explicit CountingTicket(Record& record) : record_(record) {
    record_.Change([this] { ++record_.ticketsAlive; });
  }
  ~CountingTicket() override {
    record_.Change([this] { --record_.ticketsAlive; });
  }
  void Established() override {
    record_.Change([this] { ++record_.established; });
  }

 private:
  Record& record_;
};

class TcpAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.OnAdmit = [this](const std::string& ip) -> std::unique_ptr<AdmissionTicket> {
      record_.Change([&] { record_.admitted.push_back(ip); });
      if (ip == "127.0.0.66") throw std::runtime_error("admission failed");
      if (ip == "127.0.0.99") return nullptr;
      return std::make_unique<CountingTicket>(record_);
    };
    server_.OnConnect = [this](TcpConnection& c) {
      record_.Change([this] { ++record_.connects; });
      // A line "ok" marks the connection established; anything else does not.
      if (c.ReadLn() == "ok") c.MarkEstablished();
      c.Write("hello\n");
    };
    server_.OnListenException = [this](const std::exception& e) {
      record_.Change([&] { record_.listenErrors.push_back(e.what()); });
    };
    server_.OnDescriptorsExhausted = [this](int error) {
      record_.Change([&] { record_.descriptorErrors.push_back(error); });
    };
    server_.DefaultPort = test::FindFreePort();
    server_.Activate();
  }

  Record record_;
  TcpServer server_;
};

TEST_F(TcpAdmissionTest, ARefusedConnectionIsClosedWithoutAByteOrAThread) {
  {
    RawClient refused(server_.DefaultPort, "127.0.0.99");
    EXPECT_TRUE(refused.WaitClosed(10s));
  }
  {
    RawClient failing(server_.DefaultPort, "127.0.0.66");
    EXPECT_TRUE(failing.WaitClosed(10s));
  }
  ASSERT_TRUE(record_.WaitFor([&] { return record_.listenErrors.size() == 1; }));
  EXPECT_EQ(record_.listenErrors[0], "admission failed");

  // The listener goes on, and the address reaches the event as accepted.
  RawClient admitted(server_.DefaultPort, "127.0.0.7");
  admitted.SendLine("ok");
  EXPECT_EQ(admitted.ReadExact(6), "hello\n");
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.connects, 1);
  EXPECT_EQ(record_.admitted, (std::vector<std::string>{"127.0.0.99", "127.0.0.66", "127.0.0.7"}));
}

TEST_F(TcpAdmissionTest, TheTicketLivesAsLongAsItsConnection) {
  struct Case {
    const char* line;
    int established;
  };
  const Case cases[] = {{"ok", 1}, {"no", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    record_.Change([&] { record_.established = 0; });
    auto client = std::make_unique<RawClient>(server_.DefaultPort);
    client->SendLine(c.line);
    EXPECT_EQ(client->ReadExact(6), "hello\n");
    {
      std::lock_guard<std::mutex> lock(record_.mutex);
      EXPECT_EQ(record_.ticketsAlive, 1);
      EXPECT_EQ(record_.established, c.established);
    }
    client.reset();
    EXPECT_TRUE(record_.WaitFor([&] { return record_.ticketsAlive == 0; }));
  }
}

TEST_F(TcpAdmissionTest, TicketsOfOpenConnectionsEndWithTheServer) {
  RawClient a(server_.DefaultPort);
  RawClient b(server_.DefaultPort, "127.0.0.8");
  ASSERT_TRUE(record_.WaitFor([&] { return record_.ticketsAlive == 2; }));
  server_.Deactivate();
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.ticketsAlive, 0);
}

TEST_F(TcpAdmissionTest, AConnectionBeyondTheDescriptorsIsClosedAtOnceNotLeftWaiting) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << test::kSanitizerNeedsDescriptorsReason;
  {
    ExhaustedDescriptors exhausted;
    exhausted.GiveOneBack();  // for the client's own socket
    // The listener had taken its place for the next connection before the
    // descriptors ran out: this one is served.
    RawClient first(server_.DefaultPort, "127.0.0.7");
    // The accept after it finds no descriptor.
    ASSERT_TRUE(record_.WaitFor(
        [&] { return record_.admitted.size() == 1 && !record_.descriptorErrors.empty(); }));
    exhausted.GiveOneBack();
    RawClient refused(server_.DefaultPort, "127.0.0.9");
    EXPECT_TRUE(refused.WaitClosed(20s));
    // The connection served before is not disturbed.
    first.SendLine("ok");
    EXPECT_EQ(first.ReadExact(6), "hello\n");
    std::lock_guard<std::mutex> lock(record_.mutex);
    EXPECT_EQ(record_.descriptorErrors[0], EMFILE);
    EXPECT_EQ(record_.admitted, std::vector<std::string>{"127.0.0.7"});
    EXPECT_TRUE(record_.listenErrors.empty());
  }
  // With descriptors again, the next connection is served.
  RawClient admitted(server_.DefaultPort, "127.0.0.8");
  admitted.SendLine("ok");
  EXPECT_EQ(admitted.ReadExact(6), "hello\n");
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.admitted, (std::vector<std::string>{"127.0.0.7", "127.0.0.8"}));
}

// A connection paused for 30 s; what ends the pause, and how soon.
class TcpPauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.OnConnect = [this](TcpConnection& c) {
      std::chrono::milliseconds pause;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pause = pause_;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        changed_.notify_all();
      }
      const Clock::time_point start = Clock::now();
      const bool open = c.Pause(pause);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pauseEnded_ = Clock::now();
        paused_ = pauseEnded_ - start;
        openAfter_ = open;
        done_ = true;
        changed_.notify_all();
      }
      // What the peer sent during the pause is still there to be read.
      if (open) c.Write(c.ReadLn() + "\n");
    };
    server_.DefaultPort = test::FindFreePort();
    server_.Activate();
  }

  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 40s, [this] { return done_; });
  }
  // Waits until the connection's thread is about to pause.
  bool WaitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [this] { return started_; });
  }

  std::chrono::milliseconds pause_{30000};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool done_ = false;
  bool openAfter_ = false;
  Clock::duration paused_{};
  Clock::time_point pauseEnded_{};
  TcpServer server_;
};

TEST_F(TcpPauseTest, TheServersStopEndsAPauseAtOnce) {
  RawClient client(server_.DefaultPort);
  client.SendLine("early bytes do not wake it");
  // The stop must meet the pause itself, not a connection whose thread has
  // not got that far on a loaded machine.
  ASSERT_TRUE(WaitStarted());
  const Clock::time_point start = Clock::now();
  server_.Deactivate();
  // Far below the 30 s pause it ends.
  EXPECT_LT(Clock::now() - start, 15s);
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(openAfter_);
  // The early bytes did not end it: the stop did.
  EXPECT_GE(pauseEnded_, start);
  EXPECT_LT(paused_, 10s);
}

TEST_F(TcpPauseTest, ThePeersCloseEndsAPause) {
  {
    RawClient client(server_.DefaultPort);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(openAfter_);
  EXPECT_LT(paused_, 10s);
}

TEST_F(TcpPauseTest, APeerThatClosesItsSendingSideGetsNothingAfterThePause) {
  RawClient client(server_.DefaultPort);
  client.SendLine("hurry");
  client.ShutdownWrite();
  ASSERT_TRUE(WaitDone());
  EXPECT_FALSE(openAfter_);
  EXPECT_LT(paused_, 10s);
  EXPECT_TRUE(client.WaitClosed(10s));
}

TEST_F(TcpPauseTest, APauseRunsItsCourseAndKeepsTheBytesSentMeanwhile) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_ = 600ms;
  }
  RawClient client(server_.DefaultPort);
  client.SendLine("kept");
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(openAfter_);
  EXPECT_GE(paused_, 600ms);
  EXPECT_EQ(client.ReadExact(5), "kept\n");
}

}  // namespace
}  // namespace gravix
