#include "server/limitkey.h"

#include <gtest/gtest.h>

#include <string>

namespace gravix {
namespace {

TEST(LimitKeyTest, Ipv4AsItIsIpv6ByItsSlash64MappedAsIpv4) {
  const struct {
    const char* peer;
    const char* key;
  } cases[] = {
      // IPv4 keys stay the address itself.
      {"127.0.0.1", "127.0.0.1"},
      {"192.0.2.7", "192.0.2.7"},
      // An IPv4 client reached over IPv6 is the IPv4 client.
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:c000:0207", "192.0.2.7"},
      // Every address of one /64 is one key, whatever its spelling.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:0:0:0:9", "2001:db8:1:2::/64"},
      // A neighbouring /64 is another key.
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      // The loopback host alone, as 127.0.0.1 is.
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::2", "::/64"},
      {"fe80::1", "fe80::/64"},
      // Not an address at all: unchanged, so nothing is merged by mistake.
      {"not-an-address", "not-an-address"},
      {"2001:db8::zz", "2001:db8::zz"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(LimitKey(c.peer), c.key);
  }
}

TEST(LimitKeyTest, OnlyTheLoopbackHostIsTheLocalTools) {
  for (const char* peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(peer);
    EXPECT_TRUE(IsLocalToolsKey(LimitKey(peer)));
  }
  for (const char* peer : {"127.0.0.2", "::2", "::ffff:192.0.2.7", "192.0.2.7", "fe80::1", ""}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(IsLocalToolsKey(LimitKey(peer)));
  }
}

}  // namespace
}  // namespace gravix
