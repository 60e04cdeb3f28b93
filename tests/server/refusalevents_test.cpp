// The event entries of refused handshakes carry, beside their codes, what
// the code means, the peer and the guessing delay applied, so that the
// journal's warnings read without a table of codes. The handshake runs on
// one end of a socket pair; the entries are kept with their fields.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/uniquefd.h"
#include "protocol/items.h"
#include "server/guessinglimiter.h"
#include "server/handshake.h"
#include "server/querycontext.h"
#include "server/serverlimits.h"
#include "server/servermetrics.h"

namespace gravix::test {
namespace {

struct Entry {
  std::string text;
  int type;
  EventFields fields;
};

class FieldRecordingLog : public ServiceLog {
 public:
  void WriteEventLog(std::string_view text, int type) override { WriteEventLog(text, type, {}); }
  void WriteEventLog(std::string_view text, int type, const EventFields& fields) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({std::string(text), type, fields});
  }
  void WriteDebugLog(std::string_view) override {}
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

class RefusalEventsTest : public ::testing::Test {
 protected:
  // One handshake from `peer` with `password`; returns the reply code.
  std::int32_t Handshake(bool settingsUnreadable, const std::string& peer,
                         const std::string& password) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    UniqueFd client(fds[1]);
    std::string request;
    AppendCountedString(request, password);
    AppendCountedString(request, "test client");
    if (::write(client.get(), request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
      return 1;
    }
    {
      TcpConnection connection(fds[0], peer, 40312);
      const gravix::Handshake::Settings settings{kPassword, settingsUnreadable, false,
                                                 std::chrono::milliseconds(5000)};
      const gravix::Handshake handshake(settings, log_, metrics_, guessing_,
                                        [](TcpConnection&, const std::exception&) {});
      handshake.Run(connection);
    }
    char reply[4];
    if (::read(client.get(), reply, sizeof reply) != sizeof reply) return 1;
    return DecodeIntegerItem(std::string_view(reply, sizeof reply));
  }

  // One free rejection, then 20 ms doubling up to 40 ms.
  static ServerLimits Limits() {
    ServerLimits limits;
    limits.guessFreeRejections = 1;
    limits.guessFirstDelay = std::chrono::milliseconds(20);
    limits.guessMaxDelay = std::chrono::milliseconds(40);
    return limits;
  }

  const std::string kPassword = "ravenbox";
  const ServerLimits limits_ = Limits();
  FieldRecordingLog log_;
  ServerMetrics metrics_;
  GuessingLimiter guessing_{limits_};
};

TEST_F(RefusalEventsTest, EachRefusalSaysWhatItMeansAndTheDelayItGot) {
  struct Case {
    const char* what;
    bool settingsUnreadable;
    const char* peer;
    const char* password;
    std::int32_t reply;
    std::string text;
    int type;
    EventFields fields;
  };
  const char* const mismatch = "wrong server password";
  const Case cases[] = {
      {"first wrong guess: free, no delay",
       false,
       "192.0.2.7",
       "guess1",
       -102,
       "-102",
       2,
       {{"GRAVIX_MEANING", mismatch}, {"GRAVIX_PEER", "192.0.2.7"}}},
      {"second: delayed",
       false,
       "192.0.2.7",
       "guess2",
       -102,
       "-102",
       2,
       {{"GRAVIX_MEANING", mismatch},
        {"GRAVIX_PEER", "192.0.2.7"},
        {"GRAVIX_GUESSING_DELAY_MS", "20"}}},
      {"third: the delay doubles",
       false,
       "192.0.2.7",
       "guess3",
       -102,
       "-102",
       2,
       {{"GRAVIX_MEANING", mismatch},
        {"GRAVIX_PEER", "192.0.2.7"},
        {"GRAVIX_GUESSING_DELAY_MS", "40"}}},
      {"the local tools are never delayed",
       false,
       "127.0.0.1",
       "guess",
       -102,
       "-102",
       2,
       {{"GRAVIX_MEANING", mismatch}, {"GRAVIX_PEER", "127.0.0.1"}}},
      {"settings unreadable",
       true,
       "192.0.2.8",
       "ravenbox",
       -101,
       "-101",
       1,
       {{"GRAVIX_MEANING", "server settings unreadable, every client is refused"},
        {"GRAVIX_PEER", "192.0.2.8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Handshake(c.settingsUnreadable, c.peer, c.password), c.reply);
    const std::vector<Entry> entries = log_.Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.text);
    EXPECT_EQ(entries[0].type, c.type);
    EXPECT_EQ(entries[0].fields, c.fields);
  }
  // The right password makes no entry.
  EXPECT_EQ(Handshake(false, "192.0.2.9", kPassword), 0);
  EXPECT_TRUE(log_.Take().empty());
}

}  // namespace
}  // namespace gravix::test
