// The handshake every connection starts with: the client sends the
// server's password and its identification as two counted strings and is
// answered 0 (through: its commands are served), -102 (wrong password) or
// -101 (the settings could not be read, so every client is refused); a
// refused client is disconnected after its reply.
//
// Threading: Run runs on the connection's thread and may run on many
// connections at once; the object holds only what was fixed at creation,
// and the guessing limiter and the metrics it shares lock themselves.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "platform/net/tcpserver.h"
#include "server/guessinglimiter.h"
#include "server/querycontext.h"
#include "server/servermetrics.h"

namespace gravix {

class Handshake {
 public:
  // Called with a failure that closed the connection during the handshake,
  // for the log; the TCP server runs no exception event for it.
  using FailureReport = std::function<void(TcpConnection&, const std::exception&)>;

  struct Settings {
    // The server's password, plain; compared in constant time.
    const std::string& password;
    // Every client is refused with -101.
    bool settingsUnreadable;
    // Whether debug lines are written.
    bool debugOn;
    // Both counted strings must arrive within this from the connect.
    std::chrono::milliseconds timeLimit;
  };

  // All references must outlive the object.
  Handshake(const Settings& settings, ServiceLog& log, ServerMetrics& metrics,
            GuessingLimiter& guessing, FailureReport reportFailure);
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // Runs the handshake on `connection`. Returns normally after the reply
  // (the connection closed when the client was refused, or when the client
  // left while a wrong guess was being delayed; marked established when it
  // is through). Throws what the reads throw: SocketTimeout when the strings
  // did not arrive in time, ECountedStringTooLong (after reporting it) when
  // one is longer than allowed, the connection's errors when it failed.
  // Each outcome is counted in the metrics.
  void Run(TcpConnection& connection) const;

 private:
  const std::string& password_;
  const bool settingsUnreadable_;
  const bool debugOn_;
  const std::chrono::milliseconds timeLimit_;
  ServiceLog& log_;
  ServerMetrics& metrics_;
  GuessingLimiter& guessing_;
  const FailureReport reportFailure_;
};

}  // namespace gravix
