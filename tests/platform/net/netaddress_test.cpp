/*
 * Table-driven tests for the text helpers of network addresses: joining a host and port, removing
 * one enclosing bracket pair, telling numeric IPv4/IPv6 literals from names, and printing a socket
 * address as numeric text.
 */
#include "platform/net/netaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace gravix {
namespace {

// Only a host with a colon is bracketed, so "::1" with 51007 gives "[::1]:51007", and the zone
// "%eth0" stays inside the brackets.
TEST(HostPortTextTest, BracketsOnlyAnAddressWithColons) {
  const struct {
    const char* host;
    std::uint16_t port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 51007, "127.0.0.1:51007"},
      {"0.0.0.0", 1, "0.0.0.0:1"},
      {"lab-server.example", 51007, "lab-server.example:51007"},
      {"::1", 51007, "[::1]:51007"},
      {"::", 65535, "[::]:65535"},
      {"fe80::1%eth0", 51008, "[fe80::1%eth0]:51008"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostPortText(c.host, c.port), c.text);
  }
}

// A leading "[" counts only with a trailing "]", so "[[::1]]" loses just the outer pair and a lone
// "[" stays.
TEST(StripBracketsTest, TakesOffOneEnclosingPair) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"[::1]", "::1"}, {"[fe80::1%eth0]", "fe80::1%eth0"},
      {"::1", "::1"},   {"127.0.0.1", "127.0.0.1"},
      {"[::1", "[::1"}, {"::1]", "::1]"},
      {"[]", ""},       {"[[::1]]", "[::1]"},
      {"[", "["},       {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StripBrackets(c.text), c.stripped);
  }
}

// The whole string must be the literal, so a port, brackets or a NUL after "::1" make it
// non-numeric, while a zone such as "%lo" is accepted.
TEST(IsNumericAddressTest, TakesIpv4AndIpv6LiteralsAndNoNames) {
  const struct {
    std::string text;
    bool numeric;
  } cases[] = {
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"::", true},
      {"::1", true},
      {"2001:db8::7", true},
      {"::ffff:192.0.2.1", true},
      {"fe80::1%lo", true},
      {"localhost", false},
      {"", false},
      {"[::1]", false},
      {"300.1.2.3", false},
      {"::1::2", false},
      {"127.0.0.1:51007", false},
      {"*", false},
      {std::string("::1\0x", 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumericAddress(c.text), c.numeric);
  }
}

TEST(AddressTextTest, NumericTextOfEitherFamily) {
  sockaddr_storage v4{};
  auto& in4 = reinterpret_cast<sockaddr_in&>(v4);
  in4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &in4.sin_addr), 1);
  EXPECT_EQ(AddressText(v4), "192.0.2.7");

  sockaddr_storage v6{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
  in6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8:0:0:1:0:0:1", &in6.sin6_addr), 1);
  // Both zero runs have length two; the expected text compresses the first one.
  EXPECT_EQ(AddressText(v6), "2001:db8::1:0:0:1");

  // A family other than AF_INET or AF_INET6 gives an empty string.
  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  EXPECT_EQ(AddressText(other), "");
}

}  // namespace
}  // namespace gravix
