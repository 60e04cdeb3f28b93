// Numeric IP addresses as the servers and the client read and write them:
// an address beside its port in text ("127.0.0.1:4000", "[::1]:51007"), an
// address given in brackets, and the test of a numeric listen address.
// Plain functions without shared state: safe from any thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// "host:port", with the host in brackets when it holds a colon (an IPv6
// address, which would otherwise run into the port). IPv4 addresses and
// host names come out as they are.
std::string HostPortText(std::string_view host, std::uint16_t port);

// `text` without one pair of enclosing brackets ("[::1]" gives "::1",
// "[fe80::1%eth0]" gives "fe80::1%eth0"); any other text as it is.
std::string_view StripBrackets(std::string_view text);

// Whether `text` is a numeric IPv4 address in dotted form or a numeric IPv6
// address (with a zone index such as "%eth0" where the interface exists),
// without brackets. Names are never looked up.
bool IsNumericAddress(std::string_view text);

// The numeric text of the address in `address` (AF_INET or AF_INET6, its
// port left out); empty for any other family.
std::string AddressText(const sockaddr_storage& address);

}  // namespace gravix
