// Client TLS: trust, name check, handshake and session resumption.
#include "client/clienttls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "client/clienterror.h"
#include "platform/net/netaddress.h"

namespace gravix {
namespace {

using Clock = std::chrono::steady_clock;

// The host a connection was opened for, so that a session the server issues
// later is kept for that host.
void FreeHost(void*, void* host, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(host);
}
int HostIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeHost);
  return index;
}
int OwnerIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* owner = static_cast<ClientTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), OwnerIndex()));
  const auto* host = static_cast<const std::string*>(SSL_get_ex_data(ssl, HostIndex()));
  if (owner != nullptr && host != nullptr) owner->KeepSession(*host, session);
  return 0;  // the caller keeps its reference; KeepSession took its own
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next attempt reports it
  }
}

}  // namespace

void ClientTls::ContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }
void ClientTls::SessionFree::operator()(ssl_session_st* session) const {
  SSL_SESSION_free(session);
}

ClientTls::ClientTls(ssl_ctx_st* context) : context_(context) {}
ClientTls::~ClientTls() = default;

std::shared_ptr<ClientTls> ClientTls::Create(const std::string& caFile) {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    ::signal(SIGPIPE, SIG_IGN);
  }
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    throw TransportError(TransportFailure::kIo, "cannot set up TLS: " + TakeTlsErrorText());
  }
  std::shared_ptr<ClientTls> tls(new ClientTls(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                    : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  if (loaded != 1) {
    const std::string what = caFile.empty() ? "the system's trust store" : "CA file " + caFile;
    throw TransportError(TransportFailure::kIo, "cannot use " + what + ": " + TakeTlsErrorText());
  }
  SSL_CTX_set_ex_data(ctx, OwnerIndex(), tls.get());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NewSession);
  return tls;
}

void ClientTls::KeepSession(const std::string& host, ssl_session_st* session) {
  SSL_SESSION_up_ref(session);
  MutexLock lock(mutex_);
  sessionHost_ = host;
  session_.reset(session);
}

std::unique_ptr<TlsTransport> ClientTls::Connect(int fd, const std::string& host,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  SSL* ssl = SSL_new(context_.get());
  if (ssl == nullptr) {
    throw TransportError(TransportFailure::kIo, "cannot start TLS: " + TakeTlsErrorText());
  }
  auto transport = std::make_unique<TlsTransport>(ssl);
  // The SSL object owns a copy of the name, so that the session callback
  // can read it for as long as the connection exists.
  auto hostCopy = std::make_unique<std::string>(host);
  if (SSL_set_ex_data(ssl, HostIndex(), hostCopy.get()) == 1) hostCopy.release();
  if (SSL_set_fd(ssl, fd) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    throw TransportError(TransportFailure::kIo, "cannot start TLS: " + TakeTlsErrorText());
  }
  // A name (not an address) goes out as SNI too.
  if (!IsNumericAddress(host)) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  {
    MutexLock lock(mutex_);
    if (session_ && sessionHost_ == host) SSL_set_session(ssl, session_.get());
  }
  SSL_set_connect_state(ssl);
  for (;;) {
    const TransportResult result = transport->Handshake();
    using Status = TransportResult::Status;
    if (result.status == Status::kDone) {
      if (SSL_session_reused(ssl) == 1) ++resumed_;
      return transport;
    }
    if (result.status == Status::kWantRead || result.status == Status::kWantWrite) {
      if (!WaitFor(fd, result.status == Status::kWantRead ? POLLIN : POLLOUT, deadline)) {
        throw TransportError(TransportFailure::kTimedOut,
                             "the TLS handshake with " + host + " did not complete in time");
      }
      continue;
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      throw TransportError(TransportFailure::kIo, "TLS: the server's certificate was refused for " +
                                                      host + ": " +
                                                      X509_verify_cert_error_string(verify));
    }
    // Closed or reset before the server's first byte: a server at its
    // connection limit does so at accept, as does a port that is no TLS port.
    if (BIO_number_read(SSL_get_rbio(ssl)) == 0) {
      throw TransportError(TransportFailure::kClosed,
                           "TLS handshake failed: the server closed the connection before "
                           "answering (a server at its connection limit does so; is its port a "
                           "TLS port?)");
    }
    if (result.status == Status::kClosed) {
      throw TransportError(TransportFailure::kIo,
                           "TLS handshake failed: the server closed the connection (is its "
                           "port a TLS port?)");
    }
    throw TransportError(TransportFailure::kIo, result.error);
  }
}

}  // namespace gravix
