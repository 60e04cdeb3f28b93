// A small blocking TLS client for tests, the counterpart of RawClient on a
// TLS port: it trusts one CA file, checks that the server's certificate
// names 127.0.0.1, and then sends and reads raw bytes, lines and counted
// strings with a time limit. Failures throw std::runtime_error saying what
// was expected. Not shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/rawclient.h"

struct ssl_ctx_st;
struct ssl_st;

namespace gravix::test {

class TlsRawClient {
 public:
  // Connects to 127.0.0.1:port and completes the TLS handshake within
  // `limit`, trusting only the certificates in `caFile`. Throws when the
  // connection or the handshake fails (the message then holds OpenSSL's
  // reason).
  TlsRawClient(int port, const std::string& caFile,
               std::chrono::milliseconds limit = kDefaultReadLimit);
  TlsRawClient(const TlsRawClient&) = delete;
  TlsRawClient& operator=(const TlsRawClient&) = delete;
  ~TlsRawClient();

  void Send(std::string_view bytes);
  void SendLine(std::string_view line, std::string_view end = "\n");
  void SendCountedString(std::string_view text);
  // Sends the handshake's two counted strings and returns the reply code.
  std::int32_t Handshake(std::string_view password, std::string_view ident = "test-client");

  // Reads exactly `count` bytes within `limit`.
  std::string ReadExact(std::size_t count, std::chrono::milliseconds limit = kDefaultReadLimit);
  std::int32_t ReadInteger(std::chrono::milliseconds limit = kDefaultReadLimit);
  // True when the server ends the connection within `limit` without
  // sending further bytes.
  bool WaitClosed(std::chrono::milliseconds limit = kDefaultReadLimit);

  // Whether the handshake resumed an earlier session.
  bool Resumed() const;

 private:
  void SetTimeouts(std::chrono::milliseconds limit);

  // The TLS part of the constructor, after the TCP connection is made.
  void SetUpTls(const std::string& caFile, std::chrono::milliseconds limit);
  // Frees the TLS objects and closes the socket; safe to call twice.
  void Release() noexcept;

  int fd_ = -1;
  ssl_ctx_st* context_ = nullptr;
  ssl_st* ssl_ = nullptr;
};

}  // namespace gravix::test
