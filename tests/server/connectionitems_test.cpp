/*
 * Tests the wire items, integers and counted strings, over a real TCP server. Each test sets
 * serve_ to a handler and connects a RawClient to port(). The fixture's connect event runs the
 * handler and calls Record with how it ended: it returned, its counted string was too long, the
 * peer closed, or some other error. Record also notes whether the connection was still open.
 * WaitOutcome blocks on the condition variable until Record has set an outcome, so a test can
 * check how the server side ended after the client is done.
 */
#include "server/connectionitems.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>

#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"

namespace gravix {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// Each int is narrowed to one char, so bytes from 0x80 to 0xFF can be written as plain numbers,
// for example 0xFF for a negative length's sign bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// A TCP server whose connect event runs `serve` on each connection and
// records how it ended.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.OnConnect = [this](TcpConnection& c) {
      try {
        serve_(c);
        Record("returned", c);
      } catch (const std::exception& e) {
        // The exact dynamic type decides the label, so a subclass of either exception would be
        // labelled "other". The tests compare the label plus what() as one string.
        Record(std::string(typeid(e) == typeid(ECountedStringTooLong) ? "too long"
                           : typeid(e) == typeid(ConnectionClosed)    ? "graceful"
                                                                      : "other") +
                   ": " + e.what(),
               c);
        // The exception is rethrown only after the outcome is recorded, so the server still
        // handles the failure itself.
        throw;
      }
    };
    // The port is picked before Activate, so the listener binds to it and clients reach it through
    // port().
    server_.DefaultPort = test::FindFreePort();
    server_.Activate();
  }

  void Record(const std::string& outcome, TcpConnection& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
    // This is read at the moment the handler ended. The overlong test expects false here, so a
    // rejected announcement has already closed the connection before the exception reaches the
    // catch.
    connectedAfter_ = c.Connected();
    done_.notify_all();
  }

  // The outcome of the last connection; empty when it did not end in time.
  std::string WaitOutcome() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait is bounded at 30 s. On a timeout outcome_ stays empty, and the test's comparison
    // fails instead of hanging.
    done_.wait_for(lock, 30s, [this] { return !outcome_.empty(); });
    return outcome_;
  }

  int port() const { return server_.DefaultPort; }

  std::function<void(TcpConnection&)> serve_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::string outcome_;
  bool connectedAfter_ = true;
  TcpServer server_;  // last: its threads use the members above
};

TEST_F(WireTest, WritesReachThePeerByteForByte) {
  serve_ = [](TcpConnection& c) {
    WriteIntegerItem(c, -204);
    WriteCountedString(c, "");
    WriteCountedString(c, std::string("x\0y", 3));
    WriteIntegerItem(c, 3);
  };
  RawClient client(port());
  // The 19 bytes are 4 for -204 (big-endian two's complement FF FF FF 34), 4 for the empty
  // string's zero length, 4 + 3 for "x\0y" with its zero kept, and 4 for the 3.
  EXPECT_EQ(client.ReadExact(19),
            Bytes({0xFF, 0xFF, 0xFF, 0x34, 0, 0, 0, 0, 0, 0, 0, 3, 'x', 0, 'y', 0, 0, 0, 3}));
  EXPECT_EQ(WaitOutcome(), "returned");
}

// Echoes every counted string it reads back as "got:" + text.
void EchoCountedStrings(TcpConnection& c) {
  // This loops until ReadCountedString throws, so the handler never returns normally. Its outcome
  // is always one of the exception labels.
  for (;;) WriteCountedString(c, "got:" + ReadCountedString(c));
}

TEST_F(WireTest, ReadCountedStringHonoursTheAnnouncedLength) {
  serve_ = EchoCountedStrings;
  // This is 1048576 bytes, as the overlong error text shows. That is 0x00100000, the "largest
  // accepted" announcement below.
  const std::string oneMegabyte(kMaxCountedStringLength, 'm');
  const struct {
    const char* name;
    std::string send;
    std::string reply;
  } cases[] = {
      {"empty", Bytes({0, 0, 0, 0}), "got:"},
      {"text", Bytes({0, 0, 0, 3}) + "abc", "got:abc"},
      {"negative reads no bytes", Bytes({0xFF, 0xFF, 0xFF, 0xFB}), "got:"},
      {"minimum reads no bytes", Bytes({0x80, 0, 0, 0}), "got:"},
      {"zero bytes inside", Bytes({0, 0, 0, 2, 0, 0}), std::string("got:\0\0", 6)},
      {"largest accepted", Bytes({0, 0x10, 0, 0}) + oneMegabyte, "got:" + oneMegabyte},
  };
  RawClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one connection, so each reply must consume exactly the announced bytes. Any
    // leftover byte would be read as the next case's length. For example, FF FF FF FB is -5 and
    // 0x80000000 is the int32 minimum, and both must consume nothing after the header.
    client.Send(c.send);
    EXPECT_EQ(client.ReadCountedString(), c.reply);
  }
}

TEST_F(WireTest, CountedStringArrivingInPiecesIsWaitedFor) {
  serve_ = EchoCountedStrings;
  RawClient client(port());
  // The length header arrives in two halves and the body in two pieces, 50 ms apart. The reader
  // must keep waiting until all 4 + 5 bytes are in.
  client.Send(Bytes({0, 0}));
  std::this_thread::sleep_for(50ms);
  client.Send(Bytes({0, 5}) + "he");
  std::this_thread::sleep_for(50ms);
  client.Send("llo");
  EXPECT_EQ(client.ReadCountedString(), "got:hello");
}

TEST_F(WireTest, OverlongAnnouncementClosesWithoutReply) {
  serve_ = EchoCountedStrings;
  const struct {
    const char* name;
    std::string announcement;
    std::int32_t announced;
  } cases[] = {
      {"one byte over", Bytes({0, 0x10, 0, 1}), kMaxCountedStringLength + 1},
      {"largest integer", Bytes({0x7F, 0xFF, 0xFF, 0xFF}),
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Clearing the outcome makes WaitOutcome wait for this case's connection, not return the
      // previous case's result.
      outcome_.clear();
    }
    RawClient client(port());
    // The trailing bytes must never be read or echoed. The close has to come straight after the
    // length is rejected.
    client.Send(c.announcement + "some bytes that are never read");
    EXPECT_TRUE(client.WaitClosed());  // and nothing arrived before the close
    EXPECT_EQ(WaitOutcome(), "too long: Counted string too long: " + std::to_string(c.announced) +
                                 " bytes announced, at most 1048576 accepted.");
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_FALSE(connectedAfter_);
  }
}

TEST_F(WireTest, PeerClosingInsideACountedStringIsAGracefulClose) {
  serve_ = EchoCountedStrings;
  RawClient client(port());
  // Announcing exactly the maximum passes the length check. Shutting down writing mid-body then
  // makes the read see end of stream, which surfaces as ConnectionClosed rather than as an error.
  client.Send(Bytes({0, 0x10, 0, 0}) + "only a few bytes of a megabyte");
  client.ShutdownWrite();
  EXPECT_EQ(WaitOutcome(), "graceful: Connection closed gracefully.");
}

}  // namespace
}  // namespace gravix
