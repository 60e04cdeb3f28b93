/*
 * Builds the protocol's Integer items (four bytes, most significant first) and counted strings
 * (such an item, then the bytes) in a string, and parses them back. The Write functions send each
 * item in a single connection write. ReadCountedString reads the four-byte length first and checks
 * it against the limit before reading any of the text.
 */
#include "server/wire.h"

namespace gravix {
ECountedStringTooLong::ECountedStringTooLong(std::int32_t announced)
    : EIdException("Counted string too long: " + std::to_string(announced) +
                   " bytes announced, at most " + std::to_string(kMaxCountedStringLength) +
                   " accepted.") {}

void AppendIntegerItem(std::string& out, std::int32_t value) {
  // The cast to unsigned makes the right shifts well defined for negative values: -2 becomes
  // 0xFFFFFFFE and is written as FF FF FF FE.
  const auto u = static_cast<std::uint32_t>(value);
  const char bytes[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                         static_cast<char>(u >> 8), static_cast<char>(u)};
  out.append(bytes, 4);
}

void AppendCountedString(std::string& out, std::string_view text) {
  AppendIntegerItem(out, static_cast<std::int32_t>(text.size()));
  out.append(text);
}

std::int32_t DecodeIntegerItem(std::string_view bytes) {
  const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // Each byte goes through unsigned char so that 0xFF is not sign-extended into the upper bits; FF
  // FF FF FE decodes back to -2.
  return static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}

}  // namespace gravix

void WriteIntegerItem(gravix::TcpConnection& connection, std::int32_t value) {
  std::string item;
  gravix::AppendIntegerItem(item, value);
  connection.Write(item);
}

void WriteCountedString(gravix::TcpConnection& connection, std::string_view text) {
  std::string item;
  // Reserving room for the length and the text at once means the single write carries both without
  // another allocation.
  item.reserve(4 + text.size());
  gravix::AppendCountedString(item, text);
  connection.Write(item);
}

std::string ReadCountedString(gravix::TcpConnection& connection) {
  std::string item;
  connection.ReadExact(4, item);
  const std::int32_t announced = gravix::DecodeIntegerItem(item);
  // Zero and negative lengths both give the empty text without reading further, so FF FF FF FF
  // (-1) yields "".
  if (announced <= 0) return std::string();
  if (announced > gravix::kMaxCountedStringLength) {
    // Disconnecting before the throw means the connection is already closed when the handlers see
    // the exception.
    connection.Disconnect();
    throw gravix::ECountedStringTooLong(announced);
  }
  // ReadExact appends what arrives as it arrives: a client that announces a
  // megabyte and sends nothing costs no megabyte.
  std::string text;
  connection.ReadExact(static_cast<std::size_t>(announced), text);
  return text;
}
