// The two kinds of failure the client library reports. Plain value types,
// safe to copy between threads.
//
// TransportError: the connection itself failed (cannot connect, the server
// went silent, closed the connection, or sent something that is not a valid
// reply). The connection is unusable afterwards.
//
// ReplyError: the server answered with a negative reply code. The connection
// stays open and may carry the next command.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gravix {

enum class TransportFailure {
  kUnreachable,  // no connection could be made within the time limit
  kTimedOut,     // a read or write did not complete within the time limit
  kClosed,       // the server closed the connection
  kMalformed,    // the server sent items that break the protocol
  kIo,           // any other socket error
};

class TransportError : public std::runtime_error {
 public:
  TransportError(TransportFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}

  TransportFailure failure() const { return failure_; }

 private:
  TransportFailure failure_;
};

class ReplyError : public std::runtime_error {
 public:
  // The message is DescribeReplyCode(code), e.g. "-201: the database
  // operation failed".
  explicit ReplyError(std::int32_t code);
  // A code whose meaning depends on the request: `message` says it.
  ReplyError(std::int32_t code, const std::string& message);

  std::int32_t code() const { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace gravix
