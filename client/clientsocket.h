// A connected TCP socket with time limits on connecting, reading and writing.
// One object belongs to one thread at a time; it is movable, not copyable,
// and closes its descriptor when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gravix {

class ClientTls;
class TlsTransport;

class ClientSocket {
 public:
  // Resolves host (a name or a numeric IPv4/IPv6 address) and connects to
  // the first address that accepts within `timeout` overall. Throws
  // TransportError(kUnreachable) when none does. A connection the server
  // accepts and resets at once counts as made: the next read or write fails
  // with kClosed.
  static ClientSocket Connect(const std::string& host, std::uint16_t port,
                              std::chrono::milliseconds timeout);

  ClientSocket(ClientSocket&& other) noexcept;
  ClientSocket& operator=(ClientSocket&& other) noexcept;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  ~ClientSocket();

  // Puts the connection inside TLS: completes the handshake within `timeout`
  // (see ClientTls::Connect). Every later write and read goes through it.
  // Throws TransportError as ClientTls::Connect does.
  void StartTls(ClientTls& tls, const std::string& host, std::chrono::milliseconds timeout);

  // Time limit for each WriteAll and each ReadExact call as a whole.
  void set_io_timeout(std::chrono::milliseconds timeout) { io_timeout_ = timeout; }
  std::chrono::milliseconds io_timeout() const { return io_timeout_; }

  // Sends every byte. Throws TransportError: kTimedOut when the peer does
  // not take the bytes in time, kClosed when it has gone, kIo otherwise.
  void WriteAll(std::string_view bytes);

  // Fills out[0, size) from the stream. Throws TransportError: kTimedOut when
  // the bytes do not arrive in time, kClosed when the peer closes first,
  // kIo otherwise.
  void ReadExact(char* out, std::size_t size);

  // Shuts both directions down and releases the descriptor; later calls
  // throw TransportError(kClosed). Idempotent.
  void Close();

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit ClientSocket(int fd) : fd_(fd) {}

  // Waits until the descriptor is ready for `events` or the deadline passes;
  // returns false on time-out.
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline);
  // One read into `out` through TLS, up to `room` bytes, waiting until
  // `deadline`; returns the count moved (at least 1). Throws TransportError.
  std::size_t TlsReceive(char* out, std::size_t room,
                         std::chrono::steady_clock::time_point deadline);
  void TlsWriteAll(std::string_view bytes);

  int fd_ = -1;
  // Set once the connection is inside TLS.
  std::unique_ptr<TlsTransport> tls_;
  std::chrono::milliseconds io_timeout_{30000};
  // Bytes received but not yet handed out; reading in large pieces keeps a
  // long result stream from costing one system call per item.
  std::vector<char> buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
};

}  // namespace gravix
