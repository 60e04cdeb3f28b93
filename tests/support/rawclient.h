// A small blocking TCP client for tests: sends raw bytes, lines and counted
// strings, reads Integer items and counted strings with a time limit, and
// tells whether the server closed the connection. Failures throw
// std::runtime_error with a message that says what was expected. Not shared
// between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

// A generous default, so that a loaded machine does not fail a test.
inline constexpr std::chrono::milliseconds kDefaultReadLimit{30000};

class RawClient {
 public:
  // Connects to 127.0.0.1:port. Throws when the connection is refused.
  explicit RawClient(int port);
  // The same from the local address `sourceIp` (another 127.x.y.z, say), so
  // that the server sees a client of its own.
  RawClient(int port, const std::string& sourceIp);
  // Connects to the numeric address `ip` (IPv4, or IPv6 without brackets)
  // and `port`. Throws when the connection is refused.
  static RawClient ToAddress(const std::string& ip, int port);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  // Sends all bytes. Throws when the connection fails.
  void Send(std::string_view bytes);
  // Sends `line` followed by `end` (a line feed by default).
  void SendLine(std::string_view line, std::string_view end = "\n");
  void SendInteger(std::int32_t value);
  void SendCountedString(std::string_view text);
  // Sends the handshake's two counted strings and returns the reply code.
  std::int32_t Handshake(std::string_view password, std::string_view ident = "test-client",
                         std::chrono::milliseconds limit = kDefaultReadLimit);

  // Reads exactly `count` bytes. Throws when they do not arrive within
  // `limit` or the connection ends first.
  std::string ReadExact(std::size_t count, std::chrono::milliseconds limit = kDefaultReadLimit);
  std::int32_t ReadInteger(std::chrono::milliseconds limit = kDefaultReadLimit);
  // Reads an Integer item n and then n bytes (none when n <= 0).
  std::string ReadCountedString(std::chrono::milliseconds limit = kDefaultReadLimit);

  // Waits up to `limit` for the server to close the connection, discarding
  // nothing: returns true on an orderly close or a reset with no unread
  // bytes before it, false when bytes arrive or the limit passes.
  bool WaitClosed(std::chrono::milliseconds limit = kDefaultReadLimit);

  // Closes the sending direction; the server then sees an orderly close.
  void ShutdownWrite();
  // Closes the socket at once.
  void Close();

  int fd() const { return fd_; }
  // Sets the kernel's receive buffer (before reading large results slowly).
  void SetReceiveBuffer(int bytes);

 private:
  // Takes the connected socket `fd`.
  explicit RawClient(UniqueFd fd);

  // Reads up to `capacity` bytes, waiting until `deadline`; 0 means the
  // peer closed. Throws on timeout or socket error.
  std::size_t ReadSome(char* buffer, std::size_t capacity,
                       std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
};

// Reads the answer to a record request item by item and returns its bytes:
// row count, column count and every value; a count of 0 or less (a reply
// code) alone. Each item must arrive within `limit`.
std::string ReadRecordStream(RawClient& client,
                             std::chrono::milliseconds limit = kDefaultReadLimit);

}  // namespace gravix::test
