/*
 * Implements the blocking test client on a TCP socket with Nagle's delay off. Writers loop over
 * send until every byte is out and encode Integer items as four big-endian bytes; readers run
 * ReadSome against one deadline per call, so reads fail on time rather than hang, and
 * ReadCountedString shares its limit between the length and the text. WaitClosed peeks without
 * consuming, and ReadRecordStream rebuilds a record answer item by item.
 */
#include "tests/support/rawclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/net/netaddress.h"
#include "protocol/items.h"
#include "tests/support/ipv6loopback.h"

namespace gravix::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno at the call, so callers build the error before close can change errno.
std::runtime_error SocketError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

RawClient::RawClient(int port) : RawClient(port, std::string()) {}

RawClient::RawClient(int port, const std::string& sourceIp) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw SocketError("socket");
  // Binding a chosen local address before connect makes it the connection's source; an address
  // inet_pton cannot parse throws with the same message.
  if (!sourceIp.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, sourceIp.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      const std::runtime_error error = SocketError("bind to " + sourceIp);
      ::close(fd_);
      fd_ = -1;
      throw error;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const std::runtime_error error = SocketError("connect to 127.0.0.1:" + std::to_string(port));
    ::close(fd_);
    fd_ = -1;
    throw error;
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient RawClient::ToAddress(const std::string& ip, int port) {
  UniqueFd fd = ConnectNumeric(ip, port);
  if (fd.get() < 0)
    throw SocketError("connect to " + HostPortText(ip, static_cast<std::uint16_t>(port)));
  return RawClient(std::move(fd));
}

RawClient::RawClient(UniqueFd fd) : fd_(fd.release()) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawClient::SetReceiveBuffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SocketError("send");
    }
    // A partial send removes only the bytes written, and the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawClient::SendLine(std::string_view line, std::string_view end) {
  std::string bytes(line);
  bytes += end;
  Send(bytes);
}

void RawClient::SendInteger(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  const char bytes[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                         static_cast<char>(u >> 8), static_cast<char>(u)};
  Send(std::string_view(bytes, 4));
}

void RawClient::SendCountedString(std::string_view text) {
  SendInteger(static_cast<std::int32_t>(text.size()));
  Send(text);
}

std::int32_t RawClient::Handshake(std::string_view password, std::string_view ident,
                                  std::chrono::milliseconds limit) {
  SendCountedString(password);
  SendCountedString(ident);
  return ReadInteger(limit);
}

std::size_t RawClient::ReadSome(char* buffer, std::size_t capacity, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on each pass, so EINTR and empty wakeups use up the same
    // deadline instead of restarting it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("timed out waiting for data from the server");
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) throw SocketError("poll");
    if (rc <= 0) continue;
    // MSG_DONTWAIT keeps recv from blocking when poll reported readiness without data; EAGAIN then
    // goes back to poll.
    const ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    throw SocketError("recv");
  }
}

std::string RawClient::ReadExact(std::size_t count, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::string out;
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const std::size_t n = ReadSome(out.data() + got, count - got, deadline);
    // Zero from ReadSome means the peer closed; the message tells how far the read got, such as 2
    // of 4 expected bytes.
    if (n == 0) {
      throw std::runtime_error("the server closed the connection after " + std::to_string(got) +
                               " of " + std::to_string(count) + " expected bytes");
    }
    got += n;
  }
  return out;
}

std::int32_t RawClient::ReadInteger(std::chrono::milliseconds limit) {
  const std::string bytes = ReadExact(4, limit);
  const auto b = [&](int i) {
    // Each byte passes through unsigned char first so a byte such as 0xFF is not sign-extended
    // into the upper bits.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  // Bytes 00 00 01 02 give 258; FF FF FF FF gives -1.
  return static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}

std::string RawClient::ReadCountedString(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const std::int32_t n = ReadInteger(limit);
  if (n <= 0) return std::string();
  // The text gets only what remains of the limit, at least 1 ms, so a length that arrived right at
  // the deadline still allows one last short poll.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return ReadExact(static_cast<std::size_t>(n), std::max(left, std::chrono::milliseconds(1)));
}

bool RawClient::WaitClosed(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno != EINTR) throw SocketError("poll");
    if (rc <= 0) continue;
    char byte = 0;
    // MSG_PEEK leaves any byte in the socket, so a later read still gets the data.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) return false;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return true;  // reset by the server
  }
}

std::string ReadRecordStream(RawClient& client, std::chrono::milliseconds limit) {
  std::string out;
  const std::int32_t rows = client.ReadInteger(limit);
  AppendIntegerItem(out, rows);
  if (rows <= 0) return out;
  const std::int32_t columns = client.ReadInteger(limit);
  AppendIntegerItem(out, columns);
  // int64_t{rows} widens before the multiply so rows times columns cannot overflow 32 bits.
  for (std::int64_t i = 0; i < std::int64_t{rows} * columns; ++i) {
    AppendCountedString(out, client.ReadCountedString(limit));
  }
  return out;
}

}  // namespace gravix::test
