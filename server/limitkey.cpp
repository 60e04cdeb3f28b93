// Peer addresses to the keys of the per-address limits.
#include "server/limitkey.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace gravix {

std::string LimitKey(std::string_view peerIp) {
  const std::string text(peerIp);
  in6_addr address{};
  if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &address) != 1) {
    return text;
  }
  char out[INET6_ADDRSTRLEN] = "";
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return out;
  }
  // The loopback address is one host, the local tools' own.
  if (IN6_IS_ADDR_LOOPBACK(&address)) return "::1";
  std::memset(&address.s6_addr[8], 0, 8);
  ::inet_ntop(AF_INET6, &address, out, sizeof out);
  return std::string(out) + "/64";
}

bool IsLocalToolsKey(std::string_view key) { return key == "127.0.0.1" || key == "::1"; }

}  // namespace gravix
