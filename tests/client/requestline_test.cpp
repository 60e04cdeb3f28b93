/*
 * Tests how RequestLine builds the single line sent to the server and how it reads that line back
 * as the server would. The cases cover joining, parameter lookup, the passphrase and summary
 * checks, and the refusal of text that the server would split or cut. They form the rule set that
 * any change to RequestLine must keep.
 */
#include "client/requestline.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace gravix {
namespace {

TEST(RequestLineTest, JoinsWithSingleBlanksAndDropsEmptyParameters) {
  // Only wholly empty pieces are dropped. A NAME= piece with no value stays, so five of the six
  // parameters remain.
  RequestLine line("GET", {"DBAPI=EXPERIMENT_RECORD", "", "ID=7", "TBL=", "COUNTFLD=", "KEY="});
  EXPECT_EQ(line.WireText(), "GET DBAPI=EXPERIMENT_RECORD ID=7 TBL= COUNTFLD= KEY=\n");
  EXPECT_EQ(line.parameters().size(), 5u);
  // With no parameters the command stands alone, with no trailing blank before the line feed.
  EXPECT_EQ(RequestLine("GET", {}).WireText(), "GET\n");
}

TEST(RequestLineTest, LooksParametersUpAsTheServerDoes) {
  // Lookup takes the first piece whose name matches regardless of case, so ID finds id=7=8 and the
  // later ID=9 is never reached. The value is everything after the first '='.
  RequestLine line("GET", {"id=7=8", "ID=9", "TBL", "KEY=", "Dbapi=opencall1", "tab=\tx"});
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"ID", "7=8"},           // first occurrence, text after the first '='
      {"id", "7=8"},           // names compare without letter case
      {"TBL", ""},             // a piece without '=' gives no value
      {"KEY", ""},             // NAME= reads as empty
      {"DBAPI", "opencall1"},  // the value keeps its letter case
      {"TAB", "\tx"},          // tabs belong to the value
      {"MISSING", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line.Parameter(c.name), c.value);
  }
}

// The passphrase is read only for GET in any case, with at least five parameters and a first PW
// value of YES in any case. PW=NO, PW=, a YES on a later PW, or a PUT all mean no read.
TEST(RequestLineTest, KnowsWhenTheServerReadsAPassphrase) {
  const struct {
    const char* command;
    std::vector<std::string> params;
    bool expects;
  } cases[] = {
      {"GET", {"DBAPI=MEASUREMENT_RECORDS", "ID=1", "XTRA1=2", "XTRA2=3", "PW=YES"}, true},
      {"GET", {"DBAPI=MEASUREMENT_RECORDS", "ID=1", "XTRA1=2", "XTRA2=3", "pw=yes"}, true},
      {"get", {"A", "B", "C", "D", "PW=Yes"}, true},
      // Fewer than five parameters: the server answers -203 before reading.
      {"GET", {"DBAPI=SUMMARY_FIELD", "ID=1", "PW=YES", "X="}, false},
      {"GET", {"A", "B", "C", "D", "PW=NO"}, false},
      {"GET", {"A", "B", "C", "D", "PW="}, false},
      // The first PW counts.
      {"GET", {"A", "B", "C", "PW=NO", "PW=YES"}, false},
      {"PUT", {"A", "B", "C", "D", "PW=YES"}, false},
  };
  for (const auto& c : cases) {
    RequestLine line(c.command, c.params);
    SCOPED_TRACE(line.WireText());
    EXPECT_EQ(line.ExpectsPassphrase(), c.expects);
  }
}

// A summary request is a GET whose first DBAPI value equals SUMMARY_FIELD regardless of case. A
// longer name, or SUMMARY_FIELD on a second DBAPI, does not count.
TEST(RequestLineTest, KnowsSummaryRequests) {
  EXPECT_TRUE(RequestLine("GET", {"DBAPI=summary_field", "ID=1"}).IsSummaryRequest());
  EXPECT_TRUE(RequestLine("Get", {"DBAPI=SUMMARY_FIELD"}).IsSummaryRequest());
  EXPECT_FALSE(RequestLine("GET", {"DBAPI=SUMMARY_FIELDS"}).IsSummaryRequest());
  EXPECT_FALSE(
      RequestLine("GET", {"X=1", "DBAPI=OPENCALL0", "DBAPI=SUMMARY_FIELD"}).IsSummaryRequest());
  EXPECT_FALSE(RequestLine("PUT", {"DBAPI=SUMMARY_FIELD"}).IsSummaryRequest());
}

// Blanks, line feeds and carriage returns would break the line into other pieces or lines, so the
// constructor throws invalid_argument instead.
TEST(RequestLineTest, RefusesWhatTheServerWouldSplitOrCut) {
  const struct {
    const char* why;
    std::string command;
    std::vector<std::string> params;
  } cases[] = {
      {"blank in a value", "GET", {"ID=a b"}},
      {"line feed in a value", "GET", {"ID=a\nPUT"}},
      {"carriage return in a value", "GET", {"ID=a\r"}},
      {"empty command", "", {"ID=1"}},
      {"blank in the command", "GET X", {}},
      {"longer than the server's line limit",
       "GET",
       {"X=" + std::string(kMaxCommandLineLength, 'a')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(RequestLine(c.command, c.params), std::invalid_argument);
  }
}

TEST(RequestLineTest, AcceptsALineOfExactlyTheLimit) {
  // "GET " is four bytes; the parameter fills the rest.
  std::string param = "X=" + std::string(kMaxCommandLineLength - 6, 'a');
  RequestLine line("GET", {param});
  // The limit counts the line without its line feed. 4 + 2 + (limit - 6) bytes of text plus the
  // line feed gives limit + 1, and one byte more throws.
  EXPECT_EQ(line.WireText().size(), kMaxCommandLineLength + 1);
  EXPECT_THROW(RequestLine("GET", {param + "a"}), std::invalid_argument);
}

}  // namespace
}  // namespace gravix
