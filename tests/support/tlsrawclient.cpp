/*
 * Runs a blocking TLS client over a loopback TCP socket, checking the server's certificate against
 * one CA file, then sends and reads raw bytes with time limits. The constructor makes the socket,
 * SetUpTls builds the context and the connection, and Release frees both and closes the socket.
 * Each reading call first calls SetTimeouts, so its limit stays on the socket until the next such
 * call.
 */
#include "tests/support/tlsrawclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/labservice.h"

namespace gravix::test {
namespace {

// Takes the oldest queued OpenSSL error and clears the rest so later calls do not report stale
// ones; with an empty queue the failure came from the socket, so errno is described instead.
std::string OpenSslReason() {
  char text[256] = "";
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return errno != 0 ? std::strerror(errno) : "no reason given";
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsRawClient::TlsRawClient(int port, const std::string& caFile, std::chrono::milliseconds limit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  // Turns off Nagle's algorithm so short test messages go out at once instead of waiting to be
  // merged.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A constructor that throws runs no destructor: give back what was made.
  try {
    SetUpTls(caFile, limit);
  } catch (...) {
    Release();
    throw;
  }
}

void TlsRawClient::SetUpTls(const std::string& caFile, std::chrono::milliseconds limit) {
  // Timeouts go on first so a server that never answers the handshake makes SSL_connect fail after
  // `limit` instead of blocking.
  SetTimeouts(limit);
  context_ = SSL_CTX_new(TLS_client_method());
  ssl_ = context_ != nullptr ? SSL_new(context_) : nullptr;
  if (ssl_ == nullptr) throw std::runtime_error("cannot set up TLS: " + OpenSslReason());
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1) {
    throw std::runtime_error("cannot load " + caFile + ": " + OpenSslReason());
  }
  // SSL_new copies the context's verify settings when it is made, so the object made before they
  // were set is replaced by one made after.
  SSL_free(ssl_);
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  SSL_set1_host(ssl_, "127.0.0.1");
  // Clearing the error queue and errno first lets OpenSslReason describe only this handshake.
  ERR_clear_error();
  errno = 0;
  if (SSL_connect(ssl_) != 1) {
    // A rejected certificate shows in the verify result, which names the reason more plainly than
    // the error queue.
    const long verify = SSL_get_verify_result(ssl_);
    throw std::runtime_error("TLS handshake failed: " +
                             (verify != X509_V_OK
                                  ? std::string(X509_verify_cert_error_string(verify))
                                  : OpenSslReason()));
  }
}

TlsRawClient::~TlsRawClient() { Release(); }

void TlsRawClient::Release() noexcept {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (context_ != nullptr) SSL_CTX_free(context_);
  context_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TlsRawClient::SetTimeouts(std::chrono::milliseconds limit) {
  timeval tv{};
  // For example 1500 ms gives 1 s and 500000 µs. The timeout bounds each wait for socket data, not
  // a whole ReadExact.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool TlsRawClient::Resumed() const { return SSL_session_reused(ssl_) == 1; }

// Loops until the view is empty, advancing by what each write reports; an empty view sends
// nothing.
void TlsRawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t sent = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &sent) != 1) {
      throw std::runtime_error("TLS send failed: " + OpenSslReason());
    }
    bytes.remove_prefix(sent);
  }
}

void TlsRawClient::SendLine(std::string_view line, std::string_view end) {
  std::string bytes(line);
  bytes += end;
  Send(bytes);
}

void TlsRawClient::SendCountedString(std::string_view text) { Send(Counted(std::string(text))); }

// The password, then the ident, and only then the four-byte reply.
std::int32_t TlsRawClient::Handshake(std::string_view password, std::string_view ident) {
  SendCountedString(password);
  SendCountedString(ident);
  return ReadInteger();
}

std::string TlsRawClient::ReadExact(std::size_t count, std::chrono::milliseconds limit) {
  SetTimeouts(limit);
  std::string out(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    std::size_t got = 0;
    ERR_clear_error();
    errno = 0;
    // A read may return fewer bytes than asked, so the loop fills the rest from `have`; on a
    // timeout or a closed stream the message tells how many bytes had arrived.
    if (SSL_read_ex(ssl_, out.data() + have, count - have, &got) != 1) {
      throw std::runtime_error("expected " + std::to_string(count) + " bytes, got " +
                               std::to_string(have) + " before: " + OpenSslReason());
    }
    have += got;
  }
  return out;
}

std::int32_t TlsRawClient::ReadInteger(std::chrono::milliseconds limit) {
  const std::string bytes = ReadExact(4, limit);
  std::uint32_t value = 0;  // most significant byte first
  // Bytes 00 00 01 02 give 258; FF FF FF FF gives 4294967295, which the cast returns as -1.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int32_t>(value);
}

bool TlsRawClient::WaitClosed(std::chrono::milliseconds limit) {
  SetTimeouts(limit);
  char byte;
  std::size_t got = 0;
  ERR_clear_error();
  errno = 0;
  const int ret = SSL_read_ex(ssl_, &byte, 1, &got);
  if (ret == 1) return false;
  const int error = SSL_get_error(ssl_, ret);
  // SSL_ERROR_ZERO_RETURN means the server sent close_notify.
  if (error == SSL_ERROR_ZERO_RETURN) return true;
  // A cut stream without close_notify is how the server ends a connection,
  // unless the read merely timed out.
  return !(errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace gravix::test
