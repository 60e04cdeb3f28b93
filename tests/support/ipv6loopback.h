// IPv6 in tests: whether the machine has it on its loopback, and a plain
// connect to a numeric address of either family. Not shared between threads.
#pragma once

#include <string>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

// Whether a TCP socket can be bound to [::1] on a port of the system's
// choosing: false on a host without IPv6 or without ::1 on its loopback.
bool HasIpv6Loopback();

// A blocking TCP socket connected to `ip` (numeric IPv4 or IPv6, without
// brackets) and `port`; empty when the connection is refused or fails.
UniqueFd ConnectNumeric(const std::string& ip, int port);

}  // namespace gravix::test

// Skips the running test, with one line, where the machine has no IPv6.
#define GRAVIX_SKIP_WITHOUT_IPV6()                                          \
  do {                                                                      \
    if (!::gravix::test::HasIpv6Loopback()) {                               \
      GTEST_SKIP() << "no IPv6 on this machine's loopback (bind to [::1])"; \
    }                                                                       \
  } while (false)
