// The server's TLS context: loading a certificate and key pair, the key
// file's access check, and the swap on reload.
#include "platform/net/tlscontext.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/net/tlstransport.h"
#include "platform/posix/uniquefd.h"

namespace gravix {
namespace {

// Names the sessions of this service for resumption. A reload makes a new
// context with its own cache and ticket keys, so sessions of the old pair
// are not resumed under the new one.

// ECDHE key exchange with AES-GCM or ChaCha20-Poly1305, for ECDSA and RSA
// certificates alike.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Reads the key file through one descriptor, so that the mode checked is
// the mode of the bytes read. Empty with `error` set on failure.
std::optional<std::string> ReadKeyFile(const std::string& path, gid_t serviceGroup,
                                       std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = "cannot open the TLS key " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the TLS key " + path + " is not a regular file";
    return std::nullopt;
  }
  if (auto fault = KeyFileAccessFault(path, st.st_mode, st.st_gid, serviceGroup)) {
    error = *fault;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the TLS key " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string OpenSslText() {
  std::string text = TakeTlsErrorText();
  return text.empty() ? "unknown TLS library error" : text;
}

}  // namespace

std::optional<std::string> KeyFileAccessFault(const std::string& path, mode_t mode, gid_t group,
                                              gid_t serviceGroup) {
  const std::string where = "the TLS key " + path + " (mode " + OctalMode(mode) + ")";
  if ((mode & S_IRWXO) != 0) {
    return where +
           " may be accessed by other users; allow only its owner and the service's group "
           "(chmod 640)";
  }
  if ((mode & S_IRWXG) != 0 && group != serviceGroup) {
    return where + " may be read by group " + std::to_string(group) +
           ", which is not the service's group " + std::to_string(serviceGroup);
  }
  return std::nullopt;
}

TlsServerContext::ContextPtr TlsServerContext::Load(const std::string& sessionContext,
                                                    const std::string& certificate,
                                                    const std::string& key, gid_t serviceGroup,
                                                    std::string& error) {
  ERR_clear_error();
  ContextPtr context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) {
    error = "cannot set up TLS: " + OpenSslText();
    return nullptr;
  }
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 offers only forward-secret AEAD suites: the CBC ones carry the
  // padding-oracle and MAC-then-encrypt history. TLS 1.3's suites are all
  // AEAD and keep OpenSSL's defaults.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) {
    error = "cannot set up TLS: " + OpenSslText();
    return nullptr;
  }
  // An unexpected end of the stream is the peer's close as on the plain
  // port; the protocol frames every item, so a cut stream cannot pass as a
  // whole one.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  if (sessionContext.empty() ||
      SSL_CTX_set_session_id_context(ctx,
                                     reinterpret_cast<const unsigned char*>(sessionContext.data()),
                                     static_cast<unsigned int>(sessionContext.size())) != 1) {
    error = "cannot set up TLS: the session context must be 1 to 32 bytes";
    return nullptr;
  }

  if (::access(certificate.c_str(), R_OK) != 0) {
    error = "cannot read the TLS certificate " + certificate + ": " + std::strerror(errno);
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    error = "the TLS certificate " + certificate + " is not usable: " + OpenSslText();
    return nullptr;
  }
  const std::optional<std::string> keyText = ReadKeyFile(key, serviceGroup, error);
  if (!keyText) return nullptr;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(keyText->data(), static_cast<int>(keyText->size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!pkey) {
    error = "the TLS key " + key + " holds no usable private key: " + OpenSslText();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey(ctx, pkey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    error = "the TLS key " + key + " does not belong to the certificate " + certificate + ": " +
            OpenSslText();
    return nullptr;
  }
  return context;
}

std::unique_ptr<TlsServerContext> TlsServerContext::Create(const std::string& sessionContext,
                                                           const std::string& certificate,
                                                           const std::string& key,
                                                           std::string& error) {
  return CreateForGroup(sessionContext, certificate, key, ::getegid(), error);
}

std::unique_ptr<TlsServerContext> TlsServerContext::CreateForGroup(
    const std::string& sessionContext, const std::string& certificate, const std::string& key,
    gid_t serviceGroup, std::string& error) {
  ContextPtr context = Load(sessionContext, certificate, key, serviceGroup, error);
  if (!context) return nullptr;
  return std::unique_ptr<TlsServerContext>(
      new TlsServerContext(sessionContext, std::move(context)));
}

TlsServerContext::~TlsServerContext() = default;

bool TlsServerContext::Reload(const std::string& certificate, const std::string& key,
                              std::string& error) {
  ContextPtr context = Load(sessionContext_, certificate, key, ::getegid(), error);
  if (!context) return false;
  MutexLock lock(mutex_);
  context_ = std::move(context);
  return true;
}

std::unique_ptr<Transport> TlsServerContext::NewTransport(int fd) {
  ContextPtr context;
  {
    MutexLock lock(mutex_);
    context = context_;
  }
  // The connection holds its own reference to the context, so a reload
  // never pulls the pair from under it.
  // OpenSSL reads and writes the descriptor itself: it must not block.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("cannot start TLS: ") + std::strerror(errno));
  }
  SSL* ssl = SSL_new(context.get());
  if (ssl == nullptr) throw std::runtime_error("cannot start TLS: " + OpenSslText());
  auto transport = std::make_unique<TlsTransport>(ssl);
  if (SSL_set_fd(ssl, fd) != 1) throw std::runtime_error("cannot start TLS: " + OpenSslText());
  SSL_set_accept_state(ssl);
  return transport;
}

std::optional<std::int64_t> TlsServerContext::CertificateNotAfter() {
  ContextPtr context;
  {
    MutexLock lock(mutex_);
    context = context_;
  }
  const X509* certificate = SSL_CTX_get0_certificate(context.get());
  if (certificate == nullptr) return std::nullopt;
  std::tm when{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &when) != 1) return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&when));
}

}  // namespace gravix
