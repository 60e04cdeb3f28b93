// Notifications to the service manager, received on a real datagram socket
// that NOTIFY_SOCKET names, as systemd would receive them.
#include "platform/service/servicenotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/notifysocket.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// NOTIFY_SOCKET set to `value` for the object's lifetime (the previous value
// is restored).
class NotifyEnvironment {
 public:
  // The previous value is kept as an optional so the destructor can tell an unset variable from an
  // empty one; copying is deleted so the restore runs only once.
  explicit NotifyEnvironment(const std::string& value) {
    const char* old = getenv("NOTIFY_SOCKET");
    if (old != nullptr) saved_ = old;
    setenv("NOTIFY_SOCKET", value.c_str(), 1);
  }
  ~NotifyEnvironment() {
    if (saved_) {
      setenv("NOTIFY_SOCKET", saved_->c_str(), 1);
    } else {
      unsetenv("NOTIFY_SOCKET");
    }
  }
  NotifyEnvironment(const NotifyEnvironment&) = delete;
  NotifyEnvironment& operator=(const NotifyEnvironment&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Reads the same clock that MONOTONIC_USEC reports, in microseconds; for example 5 s and 250000 ns
// give 5000250.
std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Each CR and each LF becomes one space: "crlf\r\nend\r" becomes "crlf  end ", and an embedded
// "STOPPING=1" cannot become a second assignment.
TEST(ServiceNotifierTest, StatusIsOneLine) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"listening on port 51007, database /srv/lab/Vennor.sqb",
       "listening on port 51007, database /srv/lab/Vennor.sqb"},
      {"", ""},
      {"two\nlines", "two lines"},
      {"crlf\r\nend\r", "crlf  end "},
      {"READY=1\nSTOPPING=1", "READY=1 STOPPING=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotifyStatusValue(c.text), c.value);
  }
}

TEST(ServiceNotifierTest, SendsEachNotificationAsOneDatagram) {
  test::TempDir dir;
  test::NotifySocket manager(dir.path() + "/notify");
  NotifyEnvironment environment(manager.path());
  ServiceNotifier notifier;
  // The notifier is enabled because NOTIFY_SOCKET named the test socket when it was constructed.
  ASSERT_TRUE(notifier.enabled());

  // StartPending takes milliseconds and sends microseconds: 10000 becomes
  // EXTEND_TIMEOUT_USEC=10000000. Ready's trailing line feed becomes a space.
  const struct {
    const char* what;
    std::function<void()> send;
    std::string expected;
  } cases[] = {
      {"start pending", [&] { notifier.StartPending(10000); }, "EXTEND_TIMEOUT_USEC=10000000"},
      {"ready", [&] { notifier.Ready("listening on port 5, database /x\n"); },
       "READY=1\nSTATUS=listening on port 5, database /x "},
      {"stopping", [&] { notifier.Stopping("stopping"); }, "STOPPING=1\nSTATUS=stopping"},
      {"status", [&] { notifier.Status("start failed"); }, "STATUS=start failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.send();
    EXPECT_EQ(manager.Receive(), c.expected);
  }
}

TEST(ServiceNotifierTest, ReloadingCarriesTheMonotonicTime) {
  test::TempDir dir;
  test::NotifySocket manager(dir.path() + "/notify");
  NotifyEnvironment environment(manager.path());
  ServiceNotifier notifier;
  // The clock is read before and after the call, so the reported value must fall between them.
  const std::uint64_t before = MonotonicMicroseconds();
  notifier.Reloading();
  const std::uint64_t after = MonotonicMicroseconds();
  std::optional<std::string> message = manager.Receive();
  ASSERT_TRUE(message);
  const std::string prefix = "RELOADING=1\nMONOTONIC_USEC=";
  ASSERT_EQ(message->substr(0, prefix.size()), prefix);
  const std::string number = message->substr(prefix.size());
  ASSERT_FALSE(number.empty());
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  const std::uint64_t usec = std::stoull(number);
  EXPECT_GE(usec, before);
  EXPECT_LE(usec, after);
}

TEST(ServiceNotifierTest, WithoutNotifySocketNothingIsSent) {
  test::TempDir dir;
  test::NotifySocket manager(dir.path() + "/notify");
  NotifyEnvironment environment(manager.path());
  const struct {
    const char* what;
    bool unset;
  } cases[] = {{"unset", true}, {"empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unset) {
      unsetenv("NOTIFY_SOCKET");
    } else {
      setenv("NOTIFY_SOCKET", "", 1);
    }
    ServiceNotifier notifier;
    EXPECT_FALSE(notifier.enabled());
    notifier.StartPending(10000);
    notifier.Ready("x");
    notifier.Reloading();
    notifier.Stopping("x");
    // The socket would receive them if anything were sent to it.
    setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
    // The receive waits 500 ms and must get no datagram from any of the calls above.
    EXPECT_EQ(manager.Receive(std::chrono::milliseconds(500)), std::nullopt);
  }
}

}  // namespace
}  // namespace gravix
