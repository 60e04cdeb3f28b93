// How the bytes of one connection cross its socket: as they are
// (PlainTransport) or inside a secure channel (TlsTransport). A transport is
// bound to its socket when made and never blocks: each call makes one
// attempt and says what to wait for when it could not finish, so that the
// caller keeps its own time limits and can be woken by a shutdown of the
// socket from another thread.
//
// Threading: a transport belongs to one connection and is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace gravix {

// What one attempt to receive or send came to.
struct TransportResult {
  enum class Status {
    kDone,       // `bytes` bytes were moved
    kWantRead,   // nothing moved: try again once the socket is readable
    kWantWrite,  // nothing moved: try again once the socket is writable
    kClosed,     // the peer ended the stream in an orderly way
    kFailed,     // the stream is broken; `error` says why
  };
  Status status = Status::kDone;
  std::size_t bytes = 0;
  std::string error;

  static TransportResult Moved(std::size_t bytes) { return {Status::kDone, bytes, {}}; }
  static TransportResult Waiting(Status status) { return {status, 0, {}}; }
  static TransportResult Failed(std::string error) {
    return {Status::kFailed, 0, std::move(error)};
  }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One attempt to read up to `capacity` (> 0) bytes into `buffer`.
  virtual TransportResult Receive(char* buffer, std::size_t capacity) = 0;
  // One attempt to send a prefix of `data[0, size)`, size > 0. After
  // kWantRead or kWantWrite the next call must pass the same bytes, unless
  // SendMayBeLeft() says otherwise.
  virtual TransportResult Send(const char* data, std::size_t size) = 0;
  // Whether a Send that moved nothing may be left there, its bytes passed
  // later or never: true when the transport keeps no unsent bytes itself.
  virtual bool SendMayBeLeft() const = 0;
};

// The bytes as they are: recv and send without blocking on a descriptor the
// transport does not own.
class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : fd_(fd) {}
  TransportResult Receive(char* buffer, std::size_t capacity) override;
  TransportResult Send(const char* data, std::size_t size) override;
  bool SendMayBeLeft() const override { return true; }

 private:
  const int fd_;
};

}  // namespace gravix
