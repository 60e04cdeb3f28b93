/*
 * Checks that FitConnectionCap lowers a connection cap only when an open file limit cannot cover
 * it, returning the fitted cap with a warning that names both numbers. It also checks that the
 * packaged systemd unit's LimitNOFILE is at least what OpenFileLimitFor asks for the default
 * ServerLimits cap, so a stock install never needs the lowering.
 */
#include "server/descriptorbudget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "server/serverlimits.h"

namespace gravix {
namespace {

TEST(DescriptorBudgetTest, TheCapIsLoweredOnlyWhenTheLimitCannotCoverIt) {
  struct Case {
    int maxConnections;
    std::uint64_t openFileLimit;
    int fitted;
    const char* warning;  // null: none
  };
  // The rows fit a reserve of 64 descriptors plus 3 per connection, rounded down: 1024 connections
  // need 3136, (3135 - 64) / 3 gives 1023 and (1024 - 64) / 3 gives 320. A limit under the reserve
  // fits 0 and still warns, even when the cap is already 0.
  const Case cases[] = {
      {1024, 4096, 1024, nullptr},
      {1024, 3136, 1024, nullptr},  // exactly enough
      {1024, std::numeric_limits<std::uint64_t>::max(), 1024, nullptr},
      {1024, 3135, 1023,
       "Gravix: the open file limit of 3135 descriptors allows 1023 connections: the connection "
       "cap is lowered from 1024 to 1023"},
      {1024, 1024, 320,
       "Gravix: the open file limit of 1024 descriptors allows 320 connections: the connection "
       "cap is lowered from 1024 to 320"},
      {10, 80, 5,
       "Gravix: the open file limit of 80 descriptors allows 5 connections: the connection cap "
       "is lowered from 10 to 5"},
      // Not even the reserve: nothing can be served.
      {10, 20, 0,
       "Gravix: the open file limit of 20 descriptors allows 0 connections: the connection cap "
       "is lowered from 10 to 0"},
      {0, 0, 0,
       "Gravix: the open file limit of 0 descriptors allows 0 connections: the connection "
       "cap is lowered from 0 to 0"},
      {0, 64, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxConnections) + " connections, limit " +
                 std::to_string(c.openFileLimit));
    const ConnectionCapFit fit = FitConnectionCap(c.maxConnections, c.openFileLimit);
    EXPECT_EQ(fit.maxConnections, c.fitted);
    if (c.warning == nullptr) {
      EXPECT_FALSE(fit.warning.has_value());
    } else {
      EXPECT_EQ(fit.warning.value_or("(none)"), c.warning);
    }
  }
}

// The packaged unit gives the server what its default caps need, so that
// the server does not have to lower them.
TEST(DescriptorBudgetTest, ThePackagedUnitAllowsTheDefaultCap) {
  const std::string unit = std::string(GRAVIX_SOURCE_DIR) + "/packaging/systemd/gravix.service";
  std::ifstream in(unit);
  ASSERT_TRUE(in) << unit;
  std::string line;
  std::uint64_t limit = 0;
  while (std::getline(in, line)) {
    // This is a prefix match, and substr(12) skips the 12 characters of the key; the last matching
    // line wins. With no such line the limit stays 0 and the check below fails, and a non-numeric
    // value makes stoull throw.
    if (line.rfind("LimitNOFILE=", 0) == 0) limit = std::stoull(line.substr(12));
  }
  EXPECT_GE(limit, OpenFileLimitFor(ServerLimits{}.maxConnections)) << unit;
}

}  // namespace
}  // namespace gravix
