// The errors of a connection and of the TCP server that serves it: one
// class per failure, all derived from NetError, whose what() is the text the
// server logs. The texts are part of the event log and never change.
// Plain value types: safe to copy and throw on any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace gravix {

// Base of every error the TCP server and its connections raise.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket-level failure on a connection: a reset, a use of a closed
// connection, a time limit that ran out. The command loop goes on after it
// only while the connection is still open.
class SocketError : public NetError {
 public:
  using NetError::NetError;
};

// The peer closed its side of the connection in an orderly way. The
// connection counts as closed from then on.
class ConnectionClosed : public SocketError {
 public:
  ConnectionClosed() : SocketError("Connection closed gracefully.") {}
};

// A read or a write did not finish within the connection's time limit.
class SocketTimeout : public SocketError {
 public:
  using SocketError::SocketError;
};

// The listening socket could not be bound to the configured port (port in
// use, not permitted, or outside 1-65535). what() is the fixed text of the
// event log; Detail() names the address, the port and the reason, as in
// "0.0.0.0:4000: Address already in use" (empty when not known).
class BindFailed : public NetError {
 public:
  BindFailed() : NetError("Could not bind socket. Address and port are already in use.") {}
  explicit BindFailed(std::string detail) : BindFailed() { detail_ = std::move(detail); }
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// A command line exceeded the line length limit ("Max line length exceeded.").
class LineTooLong : public NetError {
 public:
  LineTooLong() : NetError("Max line length exceeded.") {}
};

// Deactivation waited in vain for connection threads to end.
class ThreadStopTimeout : public NetError {
 public:
  ThreadStopTimeout() : NetError("Terminate Thread Timeout") {}
};

}  // namespace gravix
