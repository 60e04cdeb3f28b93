/*
 * Answers whether IPv6 loopback works and opens plain client connections: HasIpv6Loopback tries
 * one bind to [::1], and ConnectNumeric resolves a numeric host and port through getaddrinfo, with
 * no name lookup, and connects a blocking socket to the first address returned.
 */
#include "tests/support/ipv6loopback.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace gravix::test {

bool HasIpv6Loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  sockaddr_in6 where{};
  where.sin6_family = AF_INET6;
  where.sin6_addr = in6addr_loopback;
  // The zeroed port asks the system for any free port, so only the address decides whether bind
  // succeeds.
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

UniqueFd ConnectNumeric(const std::string& ip, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);
  UniqueFd fd(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), list->ai_addr, list->ai_addrlen) != 0) return {};
  return fd;
}

}  // namespace gravix::test
