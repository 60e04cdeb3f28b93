// Numeric addresses: text forms and the numeric test.
#include "platform/net/netaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace gravix {

std::string HostPortText(std::string_view host, std::uint16_t port) {
  const std::string portText = std::to_string(port);
  if (host.find(':') == std::string_view::npos) return std::string(host) + ":" + portText;
  return "[" + std::string(host) + "]:" + portText;
}

// Both brackets are required; "[::1" comes back unchanged.
std::string_view StripBrackets(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

bool IsNumericAddress(std::string_view text) {
  if (text.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  // Text with a byte of zero inside would be cut short by the C call.
  if (text.find('\0') != std::string_view::npos) return false;
  // AI_NUMERICHOST makes getaddrinfo fail on names instead of resolving them; the list is freed
  // only after a successful call has allocated it.
  if (::getaddrinfo(std::string(text).c_str(), nullptr, &hints, &list) != 0) return false;
  ::freeaddrinfo(list);
  return true;
}

std::string AddressText(const sockaddr_storage& address) {
  // Starting empty is what makes any family other than AF_INET and AF_INET6 return an empty
  // string.
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace gravix
