// The protocol's wire items: the Integer item (a signed 32-bit value, most
// significant byte first) and the counted string (an Integer item n, then n
// bytes). The functions on a connection run on that connection's thread and
// take no lock; the Append functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tcpserver.h"

namespace gravix {

// The longest counted string the service accepts from a client.
inline constexpr std::int32_t kMaxCountedStringLength = 1048576;

// Raised by ReadCountedString when a client announces a counted string
// longer than kMaxCountedStringLength. The connection is already closed when
// it is raised; handlers pass it on unanswered so that the TCP server logs
// it and ends the connection.
class ECountedStringTooLong : public EIdException {
 public:
  explicit ECountedStringTooLong(std::int32_t announced);
};

// Appends the 4 bytes of `value` in network byte order.
void AppendIntegerItem(std::string& out, std::int32_t value);
// Appends the Integer item of `text`'s byte length, then its bytes.
void AppendCountedString(std::string& out, std::string_view text);
// The value of the Integer item in the first 4 bytes of `bytes`.
// REQUIRES: bytes.size() >= 4.
std::int32_t DecodeIntegerItem(std::string_view bytes);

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
// throw (EIdConnClosedGracefully, EIdSocketError, EIdTimeout).
std::string ReadCountedString(gravix::TcpConnection& connection);
