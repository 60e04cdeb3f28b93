// The server's TLS settings: certificate chain and private key, TLS 1.2 at
// least (1.3 preferred; 1.2 with ECDHE and AEAD suites only), no
// compression, no renegotiation, session resumption. The pair can be read
// again while connections run; each new connection takes the pair current
// at its accept.
//
// Threading: every member is safe from any thread; NewTransport and Reload
// take the context's lock briefly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/transport.h"
#include "platform/posix/mutex.h"

struct ssl_ctx_st;

namespace gravix {

// Why a private key file with `mode` and owning group `group` may not be
// used by a service whose group is `serviceGroup`: others may access it, or
// a group other than the service's may read it. nullopt when it may be used.
std::optional<std::string> KeyFileAccessFault(const std::string& path, mode_t mode, gid_t group,
                                              gid_t serviceGroup);

class TlsServerContext {
 public:
  // Reads the certificate chain (PEM) and the private key (PEM) and checks
  // that they match; the key file must pass KeyFileAccessFault for the
  // process's effective group. `sessionContext` (1 to 32 bytes, the
  // program's own) keeps resumed sessions to servers of the same program.
  // Returns nullptr with `error` set (one line naming the file and the
  // reason) when the pair is not usable.
  static std::unique_ptr<TlsServerContext> Create(const std::string& sessionContext,
                                                  const std::string& certificate,
                                                  const std::string& key, std::string& error);
  // Create, with the key file checked for the service group `serviceGroup`
  // instead of the process's own: how an administrator's check, run as
  // another user, sees the pair the service will load.
  static std::unique_ptr<TlsServerContext> CreateForGroup(const std::string& sessionContext,
                                                          const std::string& certificate,
                                                          const std::string& key,
                                                          gid_t serviceGroup, std::string& error);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  // Reads the pair again as Create did, with the same session context. When
  // it is usable it serves every connection accepted from now on and true is
  // returned; otherwise the pair in use stays, and false is returned with
  // `error` set. Takes the lock.
  bool Reload(const std::string& certificate, const std::string& key, std::string& error)
      EXCLUDES(mutex_);

  // The server's end of a TLS connection on the accepted socket `fd` (which
  // it does not own). Throws std::runtime_error when OpenSSL cannot make
  // one. Takes the lock.
  std::unique_ptr<Transport> NewTransport(int fd) EXCLUDES(mutex_);

  // When the certificate in use (the one new connections get) expires: its
  // notAfter in seconds since the Unix epoch; nullopt when OpenSSL cannot
  // convert it. Takes the lock.
  std::optional<std::int64_t> CertificateNotAfter() EXCLUDES(mutex_);

 private:
  using ContextPtr = std::shared_ptr<ssl_ctx_st>;
  TlsServerContext(std::string sessionContext, ContextPtr context)
      : sessionContext_(std::move(sessionContext)), context_(std::move(context)) {}
  // A new OpenSSL context holding the pair, or nullptr with `error` set.
  static ContextPtr Load(const std::string& sessionContext, const std::string& certificate,
                         const std::string& key, gid_t serviceGroup, std::string& error);

  const std::string sessionContext_;
  Mutex mutex_;
  ContextPtr context_ GUARDED_BY(mutex_);
};

}  // namespace gravix
