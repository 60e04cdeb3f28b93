// The key under which the per-address limits (connection admission, the
// guessing limiter) count a client. One holder of an IPv6 network usually
// has a whole /64 to pick addresses from, so an IPv6 client counts by its
// /64; an IPv4 client reached over IPv6 (::ffff:a.b.c.d) counts as the IPv4
// address it is. A plain function: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace gravix {

// The limits' key of the peer address `peerIp` (numeric, without brackets):
// an IPv4 address as it is ("192.0.2.7"); an IPv4-mapped IPv6 address as
// its IPv4 address; the IPv6 loopback address as "::1"; any other IPv6
// address as its /64 in the shortest form ("2001:db8:1:2::/64"); text that
// is neither, unchanged.
std::string LimitKey(std::string_view peerIp);

// Whether `key` (a LimitKey) is the loopback host the local tools connect
// from, 127.0.0.1 or ::1: the limits never slow or refuse it.
bool IsLocalToolsKey(std::string_view key);

}  // namespace gravix
