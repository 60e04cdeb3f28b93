// TLS transport: OpenSSL's non-blocking calls mapped onto transport results.
#include "platform/net/tlstransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace gravix {

void TlsTransport::SslFree::operator()(ssl_st* ssl) const { SSL_free(ssl); }

// Only the oldest code is kept; clearing afterwards drops any later entries, so the next OpenSSL
// call on this thread starts from an empty queue. No queued error yields an empty string.
std::string TakeTlsErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

TlsTransport::TlsTransport(ssl_st* ssl) : ssl_(ssl) { assert(ssl != nullptr); }

TlsTransport::~TlsTransport() {
  // A TLS object freed without a shutdown marks its session as not to be
  // resumed; the one attempt does not block on the non-blocking socket.
  if (!broken_ && SSL_is_init_finished(ssl_.get())) {
    // The queue is cleared around the shutdown so that whatever it queues does not appear in a
    // later call's error text on this thread.
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
}

TransportResult TlsTransport::Outcome(int ret, std::size_t moved, const char* what) {
  if (ret > 0) return TransportResult::Moved(moved);
  // errno is saved before SSL_get_error runs, for the SYSCALL detail below.
  const int savedErrno = errno;
  switch (SSL_get_error(ssl_.get(), ret)) {
    case SSL_ERROR_WANT_READ:
      return TransportResult::Waiting(TransportResult::Status::kWantRead);
    case SSL_ERROR_WANT_WRITE:
      return TransportResult::Waiting(TransportResult::Status::kWantWrite);
    case SSL_ERROR_ZERO_RETURN:
      return TransportResult::Waiting(TransportResult::Status::kClosed);
    case SSL_ERROR_SYSCALL: {
      // Setting broken_ here and in the default case makes the destructor skip SSL_shutdown.
      broken_ = true;
      std::string detail = TakeTlsErrorText();
      // With nothing queued and errno zero, the stream ended without a closing alert.
      if (detail.empty()) {
        detail = savedErrno != 0 ? std::strerror(savedErrno) : "the peer closed the connection";
      }
      return TransportResult::Failed(std::string(what) + ": " + detail);
    }
    default: {
      broken_ = true;
      std::string detail = TakeTlsErrorText();
      if (detail.empty()) detail = "protocol error";
      return TransportResult::Failed(std::string(what) + ": " + detail);
    }
  }
}

TransportResult TlsTransport::Handshake() {
  // Queue and errno are reset before each call because Outcome reads both; stale values from an
  // earlier call would be reported as this one's.
  ERR_clear_error();
  errno = 0;
  const int ret = SSL_do_handshake(ssl_.get());
  return Outcome(ret, 0, "TLS handshake failed");
}

TransportResult TlsTransport::Receive(char* buffer, std::size_t capacity) {
  ERR_clear_error();
  errno = 0;
  std::size_t got = 0;
  // A Receive before the handshake completes runs the handshake, so the error text names the
  // handshake then.
  const int ret = SSL_read_ex(ssl_.get(), buffer, capacity, &got);
  return Outcome(ret, got,
                 SSL_is_init_finished(ssl_.get()) ? "TLS error on read" : "TLS handshake failed");
}

TransportResult TlsTransport::Send(const char* data, std::size_t size) {
  ERR_clear_error();
  errno = 0;
  std::size_t sent = 0;
  const int ret = SSL_write_ex(ssl_.get(), data, size, &sent);
  return Outcome(ret, sent,
                 SSL_is_init_finished(ssl_.get()) ? "TLS error on write" : "TLS handshake failed");
}

}  // namespace gravix
