#include "server/connectionitems.h"

namespace gravix {

ECountedStringTooLong::ECountedStringTooLong(std::int32_t announced)
    : NetError("Counted string too long: " + std::to_string(announced) +
               " bytes announced, at most " + std::to_string(kMaxCountedStringLength) +
               " accepted.") {}

}  // namespace gravix

void WriteIntegerItem(gravix::TcpConnection& connection, std::int32_t value) {
  std::string item;
  gravix::AppendIntegerItem(item, value);
  connection.Write(item);
}

void WriteCountedString(gravix::TcpConnection& connection, std::string_view text) {
  std::string item;
  item.reserve(4 + text.size());
  gravix::AppendCountedString(item, text);
  connection.Write(item);
}

std::string ReadCountedString(gravix::TcpConnection& connection) {
  std::string item;
  connection.ReadExact(gravix::kIntegerItemSize, item);
  const std::int32_t announced = gravix::DecodeIntegerItem(item);
  if (announced <= 0) return std::string();
  if (announced > gravix::kMaxCountedStringLength) {
    connection.Disconnect();
    throw gravix::ECountedStringTooLong(announced);
  }
  // ReadExact appends what arrives as it arrives: a client that announces a
  // megabyte and sends nothing costs no megabyte.
  std::string text;
  connection.ReadExact(static_cast<std::size_t>(announced), text);
  return text;
}

std::string ReadCountedString(gravix::TcpConnection& connection, std::chrono::milliseconds limit) {
  // A client that announces a string and never sends it would otherwise
  // hold its connection's thread for good.
  struct ClearLimit {
    gravix::TcpConnection& connection;
    ~ClearLimit() { connection.ClearReadTimeLimit(); }
  } clear{connection};
  connection.SetReadTimeLimit(limit);
  try {
    return ReadCountedString(connection);
  } catch (const gravix::SocketTimeout& e) {
    throw gravix::ECountedStringTimedOut(e.what());
  }
}
