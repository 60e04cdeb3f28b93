// Notifications to the service manager, received on a real datagram socket
// that NOTIFY_SOCKET names, as systemd would receive them.
#include "platform/servicenotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// A bound notification socket and NOTIFY_SOCKET pointing at it for the
// object's lifetime (the previous value is restored).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // path.copy writes at most sizeof sun_path minus one bytes, so the last byte stays zero from
    // addr{} and always ends the name; a longer path is cut short.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Is false if either socket or bind failed; each test asserts bound() before it relies on
    // Receive.
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval wait{1, 0};
    // The one-second receive timeout makes recv fail instead of blocking when nothing arrives, and
    // that failure is what Receive reports as nullopt.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The old value is saved before setenv overwrites it, so that the destructor can put it back,
    // or unset the variable if there was none.
    const char* old = getenv("NOTIFY_SOCKET");
    if (old != nullptr) saved_ = old;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    if (saved_) {
      setenv("NOTIFY_SOCKET", saved_->c_str(), 1);
    } else {
      unsetenv("NOTIFY_SOCKET");
    }
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The next datagram, or nullopt when none came within a second.
  std::optional<std::string> Receive() {
    char buffer[4096];
    // On a datagram socket, one recv returns exactly one whole message, so each call yields one
    // notification; anything past 4096 bytes would be dropped.
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::optional<std::string> saved_;
};

std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Converts to the microseconds that MONOTONIC_USEC uses; for example, 2 s and 500000000 ns give
  // 2000000 + 500000 = 2500000.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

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
    // Each CR or LF becomes one space, and nothing is removed: "crlf\r\nend\r" gives "crlf  end "
    // with two spaces. Because of this, an embedded "STOPPING=1" cannot become a line of its own.
    EXPECT_EQ(NotifyStatusValue(c.text), c.value);
  }
}

TEST(ServiceNotifierTest, SendsEachNotificationAsOneDatagram) {
  test::TempDir dir;
  // The socket and NOTIFY_SOCKET must be ready before the notifier is constructed, because
  // enabled() is checked right after construction.
  NotifySocket manager(dir.path() + "/notify");
  ASSERT_TRUE(manager.bound());
  ServiceNotifier notifier;
  ASSERT_TRUE(notifier.enabled());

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
    // Each case reads exactly one datagram and compares it whole, so a notification split across
    // two sends would fail here or in the next case.
    EXPECT_EQ(manager.Receive(), c.expected);
  }
}

TEST(ServiceNotifierTest, ReloadingCarriesTheMonotonicTime) {
  test::TempDir dir;
  NotifySocket manager(dir.path() + "/notify");
  ASSERT_TRUE(manager.bound());
  ServiceNotifier notifier;
  // The reported time is bracketed by two clock reads taken around the call, which proves it was
  // read from the monotonic clock during Reloading.
  const std::uint64_t before = MonotonicMicroseconds();
  notifier.Reloading();
  const std::uint64_t after = MonotonicMicroseconds();
  std::optional<std::string> message = manager.Receive();
  ASSERT_TRUE(message);
  const std::string prefix = "RELOADING=1\nMONOTONIC_USEC=";
  ASSERT_EQ(message->substr(0, prefix.size()), prefix);
  const std::string number = message->substr(prefix.size());
  ASSERT_FALSE(number.empty());
  // Only digits are accepted before stoull, because stoull would also take leading spaces or a
  // sign.
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  const std::uint64_t usec = std::stoull(number);
  EXPECT_GE(usec, before);
  EXPECT_LE(usec, after);
}

TEST(ServiceNotifierTest, WithoutNotifySocketNothingIsSent) {
  test::TempDir dir;
  NotifySocket manager(dir.path() + "/notify");
  ASSERT_TRUE(manager.bound());
  const struct {
    const char* what;
    bool unset;
  } cases[] = {{"unset", true}, {"empty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.unset) {
      // An unset variable and an empty one must both leave the notifier disabled.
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
    setenv("NOTIFY_SOCKET", (dir.path() + "/notify").c_str(), 1);
    EXPECT_EQ(manager.Receive(), std::nullopt);
  }
}

}  // namespace
}  // namespace gravix
