// A record request beside a client that stopped reading its result.
#include "bench/stalledreaderbench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "client/client.h"
#include "platform/posix/uniquefd.h"
#include "protocol/items.h"

namespace gravix::bench {
namespace {

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL makes a peer that has gone
// away show up as an error return instead of SIGPIPE. Any return of 0 or below throws.
void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("stalled reader: send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// Returns exactly `count` bytes or throws. An orderly close (0) and an error (below 0) are both
// reported as the server closing.
std::string ReadSome(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) throw std::runtime_error("stalled reader: the server closed the connection");
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

StalledReaderDelays RecordDelayBesideStalledReader(int port, const std::string& password,
                                                   const std::string& experimentId) {
  UniqueFd stalled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (stalled.get() < 0) throw std::runtime_error("stalled reader: no socket");
  // A small window, set before connecting, keeps most of the result on the
  // server's side.
  const int window = 4096;
  ::setsockopt(stalled.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(stalled.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("stalled reader: cannot connect");
  }
  // The password and an identification go out as two counted strings in one write. The verdict is
  // one integer item, and it is 0 when the server accepts.
  std::string handshake;
  AppendCountedString(handshake, password);
  AppendCountedString(handshake, "gravix-bench stalled reader");
  SendAll(stalled.get(), handshake);
  if (DecodeIntegerItem(ReadSome(stalled.get(), 4)) != 0) {
    throw std::runtime_error("stalled reader: handshake refused");
  }
  // A request for the whole measurement table with no condition. After the row count below, this
  // connection is never read again, so the server is left holding the rest of the result.
  SendAll(stalled.get(), "GET DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid A= B= C=\n");
  // The row count: its sending has begun, possibly before the whole result
  // has been read.
  ReadSome(stalled.get(), 4);

  ClientOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.io_timeout = std::chrono::seconds(120);
  Client other(options);
  other.Handshake(password, "gravix-bench");
  StalledReaderDelays delays;
  // The same record request is timed twice in a row. The first is sent while the stalled result
  // may still be in progress on the server. The second is sent only after the first was answered.
  for (double* delay : {&delays.whileRead, &delays.afterRead}) {
    const auto start = std::chrono::steady_clock::now();
    other.Experiment(experimentId);
    *delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return delays;
}

}  // namespace gravix::bench
