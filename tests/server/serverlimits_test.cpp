/*
 * Checks the parser that turns a comma-separated list of name=value items into a ServerLimits, and
 * the environment reader built on it. Each test calls ParseServerLimits with a text and an error
 * string. A value back means every named field took its number and the rest kept the values of a
 * default-built ServerLimits. An empty optional comes with the reason in the error string.
 * ServerLimitsFromEnvironment is expected to give the defaults when its variable is unset or
 * empty, and to throw std::invalid_argument naming the variable and the bad value otherwise.
 */
#include "server/serverlimits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scopedenv.h"

namespace gravix {
namespace {

using std::chrono::milliseconds;

// Every field set by its name: the parsed value lands in that field and
// nowhere else.
TEST(ServerLimitsTest, EachNameSetsItsOwnField) {
  // Each case pairs one text with a check of a single field, so a value that landed in the wrong
  // field fails only its own case.
  struct Case {
    std::string text;
    std::function<bool(const ServerLimits&)> holds;
  };
  // The last three cases test the edges: zero, 2147483647 (the upper end the refusal test below
  // gives for maxConnections), and INT64_MAX for sqliteHeapLimit. Duration fields are named with
  // Ms and take milliseconds.
  const std::vector<Case> cases = {
      {"guessFreeRejections=7", [](const ServerLimits& l) { return l.guessFreeRejections == 7; }},
      {"guessWindowMs=2000",
       [](const ServerLimits& l) { return l.guessWindow == milliseconds(2000); }},
      {"guessFirstDelayMs=15",
       [](const ServerLimits& l) { return l.guessFirstDelay == milliseconds(15); }},
      {"guessMaxDelayMs=120",
       [](const ServerLimits& l) { return l.guessMaxDelay == milliseconds(120); }},
      {"guessTableSize=3", [](const ServerLimits& l) { return l.guessTableSize == 3; }},
      {"maxUnauthenticated=4", [](const ServerLimits& l) { return l.maxUnauthenticated == 4; }},
      {"maxUnauthenticatedPerAddress=2",
       [](const ServerLimits& l) { return l.maxUnauthenticatedPerAddress == 2; }},
      {"maxConnections=9", [](const ServerLimits& l) { return l.maxConnections == 9; }},
      {"refusedReportIntervalMs=250",
       [](const ServerLimits& l) { return l.refusedReportInterval == milliseconds(250); }},
      {"countedStringTimeLimitMs=300",
       [](const ServerLimits& l) { return l.countedStringTimeLimit == milliseconds(300); }},
      {"statementTimeLimitMs=400",
       [](const ServerLimits& l) { return l.statementTimeLimit == milliseconds(400); }},
      {"sqliteHeapLimit=8388608",
       [](const ServerLimits& l) { return l.sqliteHeapLimit == 8388608; }},
      {"maxBufferedResult=1024", [](const ServerLimits& l) { return l.maxBufferedResult == 1024; }},
      {"maxBufferedTotal=4096", [](const ServerLimits& l) { return l.maxBufferedTotal == 4096; }},
      {"debugFileRotateSize=512",
       [](const ServerLimits& l) { return l.debugFileRotateSize == 512; }},
      {"maxConnections=0", [](const ServerLimits& l) { return l.maxConnections == 0; }},
      {"maxConnections=2147483647",
       [](const ServerLimits& l) { return l.maxConnections == 2147483647; }},
      {"sqliteHeapLimit=9223372036854775807",
       [](const ServerLimits& l) { return l.sqliteHeapLimit == INT64_MAX; }},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case text to any failure inside this iteration, since the failures of
    // different cases would otherwise look alike.
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<ServerLimits> limits = ParseServerLimits(c.text, error);
    // ASSERT returns from the whole test on failure, so the first text that fails to parse ends
    // the loop and *limits is never read from an empty optional.
    ASSERT_TRUE(limits.has_value()) << error;
    EXPECT_TRUE(c.holds(*limits));
  }
}

// Three names are given; the other fields are compared against a default-built ServerLimits rather
// than against fixed numbers, so this test holds whatever the defaults are.
TEST(ServerLimitsTest, UnnamedFieldsKeepTheirDefaults) {
  std::string error;
  const std::optional<ServerLimits> limits = ParseServerLimits(
      "maxUnauthenticated=4,guessWindowMs=2000,countedStringTimeLimitMs=500", error);
  ASSERT_TRUE(limits.has_value()) << error;
  EXPECT_EQ(limits->maxUnauthenticated, 4);
  EXPECT_EQ(limits->guessWindow, milliseconds(2000));
  EXPECT_EQ(limits->countedStringTimeLimit, milliseconds(500));
  const ServerLimits defaults;
  EXPECT_EQ(limits->guessFreeRejections, defaults.guessFreeRejections);
  EXPECT_EQ(limits->maxUnauthenticatedPerAddress, defaults.maxUnauthenticatedPerAddress);
  EXPECT_EQ(limits->maxConnections, defaults.maxConnections);
  EXPECT_EQ(limits->statementTimeLimit, defaults.statementTimeLimit);
  EXPECT_EQ(limits->sqliteHeapLimit, defaults.sqliteHeapLimit);
}

// Pins each default number, and shows that an empty text parses to those same defaults instead of
// being refused.
TEST(ServerLimitsTest, TheDefaults) {
  const ServerLimits l;
  EXPECT_EQ(l.guessFreeRejections, 5);
  EXPECT_EQ(l.guessWindow, std::chrono::seconds(60));
  EXPECT_EQ(l.guessFirstDelay, std::chrono::seconds(1));
  EXPECT_EQ(l.guessMaxDelay, std::chrono::seconds(30));
  EXPECT_EQ(l.maxUnauthenticated, 64);
  EXPECT_EQ(l.maxUnauthenticatedPerAddress, 16);
  EXPECT_EQ(l.maxConnections, 1024);
  EXPECT_EQ(l.refusedReportInterval, std::chrono::seconds(60));
  EXPECT_EQ(l.countedStringTimeLimit, std::chrono::seconds(30));
  EXPECT_EQ(l.statementTimeLimit, std::chrono::seconds(30));
  // 256 * 1024 * 1024 is 268435456 bytes, which still fits in int arithmetic.
  EXPECT_EQ(l.sqliteHeapLimit, 256 * 1024 * 1024);
  EXPECT_EQ(l.maxBufferedResult, 8u * 1024 * 1024);
  EXPECT_EQ(l.maxBufferedTotal, 64u * 1024 * 1024);
  EXPECT_EQ(l.debugFileRotateSize, 16u * 1024 * 1024);

  std::string error;
  // An empty text has no items at all, so it is not refused like the empty items between commas in
  // the next test.
  const std::optional<ServerLimits> empty = ParseServerLimits("", error);
  ASSERT_TRUE(empty.has_value()) << error;
  EXPECT_EQ(empty->maxConnections, l.maxConnections);
  EXPECT_EQ(empty->guessWindow, l.guessWindow);
}

TEST(ServerLimitsTest, FaultyTextIsRefusedWithTheReason) {
  struct Case {
    std::string text;
    std::string errorPart;
  };
  // Names match case-sensitively, and a value must be plain digits: a sign, a space, a hex prefix
  // or no digits are refused. Empty items from a leading, trailing or doubled comma are refused,
  // and "=4" is read as an empty name. The huge maxBufferedTotal value only needs "is not a
  // decimal number", which the range message also contains, so either message passes.
  const std::vector<Case> cases = {
      {"maxConections=4", "unknown limit 'maxConections'"},
      {"guessWindow=2000", "unknown limit 'guessWindow'"},  // a duration needs "Ms"
      {"MAXCONNECTIONS=4", "unknown limit 'MAXCONNECTIONS'"},
      {"maxConnections=4,maxConnections=5", "'maxConnections' is given twice"},
      {"maxConnections=4x", "'4x' is not a decimal number"},
      {"maxConnections=-1", "'-1' is not a decimal number"},
      {"maxConnections=+1", "'+1' is not a decimal number"},
      {"maxConnections= 1", "' 1' is not a decimal number"},
      {"maxConnections=0x10", "'0x10' is not a decimal number"},
      {"maxConnections=", "'' is not a decimal number"},
      {"maxConnections=2147483648", "'2147483648' is not a decimal number from 0 to 2147483647"},
      {"guessWindowMs=2147483648", "from 0 to 2147483647"},
      {"sqliteHeapLimit=9223372036854775808", "from 0 to 9223372036854775807"},
      {"maxBufferedTotal=99999999999999999999999", "is not a decimal number"},
      {"maxConnections", "'maxConnections' is not of the form name=value"},
      {"maxConnections=4,", "'' is not of the form name=value"},
      {",maxConnections=4", "'' is not of the form name=value"},
      {"maxConnections=4,,guessWindowMs=1", "'' is not of the form name=value"},
      {"=4", "unknown limit ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseServerLimits(c.text, error).has_value());
    // Only part of the message is matched, so the parser may put more context around the reason.
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

using test::ScopedEnv;

// Each block sets the variable through its own ScopedEnv, and ServerLimitsFromEnvironment reads it
// within that block.
TEST(ServerLimitsTest, FromTheEnvironment) {
  {
    ScopedEnv env("GRAVIX_TEST_LIMITS", nullptr);
    EXPECT_EQ(ServerLimitsFromEnvironment().maxConnections, 1024);
  }
  {
    // Set but empty behaves like unset: the defaults, with 1024 connections.
    ScopedEnv env("GRAVIX_TEST_LIMITS", "");
    EXPECT_EQ(ServerLimitsFromEnvironment().maxConnections, 1024);
  }
  {
    ScopedEnv env("GRAVIX_TEST_LIMITS", "maxConnections=3,guessFirstDelayMs=20");
    const ServerLimits limits = ServerLimitsFromEnvironment();
    EXPECT_EQ(limits.maxConnections, 3);
    EXPECT_EQ(limits.guessFirstDelay, milliseconds(20));
  }
  {
    ScopedEnv env("GRAVIX_TEST_LIMITS", "maxConnections=many");
    // Only std::invalid_argument is caught. A missing throw is reported by ADD_FAILURE, and any
    // other exception type escapes and fails the test.
    try {
      ServerLimitsFromEnvironment();
      ADD_FAILURE() << "a faulty text was accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("GRAVIX_TEST_LIMITS"), std::string::npos) << what;
      EXPECT_NE(what.find("'many'"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace gravix
