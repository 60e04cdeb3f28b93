// The client's TLS settings: whom to trust (the system's trust store, or
// only the certificates of one CA file), the check of the server's name, and
// the session kept for resumption, so that the next connection to the same
// host skips the full handshake.
//
// Threading: one ClientTls may be shared by clients on several threads; the
// kept session is guarded by a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/net/tlstransport.h"
#include "platform/posix/mutex.h"

struct ssl_ctx_st;
struct ssl_session_st;

namespace gravix {

class ClientTls {
 public:
  // Trusts the system's store when `caFile` is empty, else only the
  // certificates in `caFile` (PEM). Throws TransportError(kIo) when the
  // trust cannot be set up, naming the file. OpenSSL writes to the socket
  // with write(), so the process is made to ignore SIGPIPE when its action
  // is the default: a server that went away fails a write instead of
  // ending the process.
  static std::shared_ptr<ClientTls> Create(const std::string& caFile = {});
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // Completes the TLS handshake on the connected non-blocking socket `fd`
  // (not owned) within `timeout`, verifying the server's certificate and
  // that it names `host`. Throws TransportError: kTimedOut when the
  // handshake does not complete in time, kClosed when the server closed or
  // reset the connection before sending anything, kIo with one line saying
  // why the certificate was refused or the handshake failed.
  std::unique_ptr<TlsTransport> Connect(int fd, const std::string& host,
                                        std::chrono::milliseconds timeout) EXCLUDES(mutex_);

  // Keeps `session` (a reference is taken) for the next connection to
  // `host`. Called by OpenSSL when the server issues a session.
  void KeepSession(const std::string& host, ssl_session_st* session) EXCLUDES(mutex_);

  // How many handshakes of Connect resumed a kept session.
  long ResumedHandshakes() const { return resumed_.load(); }

 private:
  struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
  };
  struct SessionFree {
    void operator()(ssl_session_st* session) const;
  };
  explicit ClientTls(ssl_ctx_st* context);

  std::unique_ptr<ssl_ctx_st, ContextFree> context_;
  Mutex mutex_;
  std::string sessionHost_ GUARDED_BY(mutex_);
  std::unique_ptr<ssl_session_st, SessionFree> session_ GUARDED_BY(mutex_);
  std::atomic<long> resumed_{0};
};

}  // namespace gravix
