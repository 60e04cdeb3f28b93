// The protocol's items (protocol/items.h) read from and written to a client
// connection. Each function runs on that connection's thread and takes no
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/tcpserver.h"
#include "protocol/items.h"
#include "protocol/limits.h"

namespace gravix {

// Raised by ReadCountedString when a client announces a counted string
// longer than kMaxCountedStringLength. The connection is already closed when
// it is raised; handlers pass it on unanswered so that the TCP server logs
// it and ends the connection.
class ECountedStringTooLong : public NetError {
 public:
  explicit ECountedStringTooLong(std::int32_t announced);
};

// Raised by ReadCountedString with a time limit when an announced counted
// string did not arrive in time. The connection is already closed.
class ECountedStringTimedOut : public SocketTimeout {
 public:
  using SocketTimeout::SocketTimeout;
};

}  // namespace gravix

// Writes `value` as one Integer item. Throws what TcpConnection::Write throws.
void WriteIntegerItem(gravix::TcpConnection& connection, std::int32_t value);

// Writes `text` as one counted string (length item and bytes in one write).
void WriteCountedString(gravix::TcpConnection& connection, std::string_view text);

// Reads one counted string: n <= 0 gives the empty text and reads nothing
// more; otherwise exactly n bytes, waiting until all have arrived. Memory
// grows with the bytes that arrive, never with the announced length alone.
// Throws gravix::ECountedStringTooLong (after closing the connection) when n
// exceeds gravix::kMaxCountedStringLength, and what the connection's reads
// throw (ConnectionClosed, SocketError, SocketTimeout).
std::string ReadCountedString(gravix::TcpConnection& connection);

// As ReadCountedString, but the whole item must arrive within `limit` from
// now; otherwise the read fails with gravix::ECountedStringTimedOut (an
// SocketTimeout) and the connection is closed. The connection's reads have no time limit
// afterwards.
std::string ReadCountedString(gravix::TcpConnection& connection, std::chrono::milliseconds limit);
