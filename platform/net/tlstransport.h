// A transport inside TLS over a non-blocking socket, in either role: the
// server's end of an accepted connection or a client's end. The handshake
// runs on the first Receive or Send, or explicitly through Handshake().
//
// Threading: as every transport, used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/net/transport.h"

struct ssl_st;

namespace gravix {

class TlsTransport final : public Transport {
 public:
  // Takes `ssl`, whose descriptor and role (accept or connect state) are
  // already set. REQUIRES: ssl is not null.
  explicit TlsTransport(ssl_st* ssl);
  // Sends the closing alert in one attempt unless the stream broke, so that
  // the session stays resumable; the descriptor must still be open.
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  // One attempt to complete the handshake: kDone once it is complete.
  TransportResult Handshake();
  TransportResult Receive(char* buffer, std::size_t capacity) override;
  TransportResult Send(const char* data, std::size_t size) override;
  // False: a record that could not go out whole waits inside OpenSSL for
  // the same bytes.
  bool SendMayBeLeft() const override { return false; }

  // The connection's OpenSSL object, for what a role needs beyond the
  // transport (the peer's verification result, the session to resume).
  ssl_st* native() const { return ssl_.get(); }

 private:
  struct SslFree {
    void operator()(ssl_st* ssl) const;
  };
  // Turns the result `ret` of an OpenSSL call into a transport result;
  // `what` names the step for an error text.
  TransportResult Outcome(int ret, std::size_t moved, const char* what);

  std::unique_ptr<ssl_st, SslFree> ssl_;
  // Set once a call failed: OpenSSL must not be asked to shut it down then.
  bool broken_ = false;
};

// The text of the oldest error in this thread's OpenSSL error queue (empty
// when there is none); the queue is emptied.
std::string TakeTlsErrorText();

}  // namespace gravix
