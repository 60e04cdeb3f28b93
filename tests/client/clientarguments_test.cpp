/*
 * Tests ParseClientArguments, which turns the words after the program name into a ClientArguments.
 * The result holds the command, its operands in order, and options given before or after the
 * command. Built-in defaults can be replaced by ClientEnvironment values, and help and version
 * flags cut validation short. Every refusal is a UsageError whose one-line message is checked by
 * substring. The usage and version texts and the helpers StripOneLineEnd and SplitCondition are
 * checked on their own.
 */
#include "client/clientarguments.h"

#include <gtest/gtest.h>

#include "platform/posix/versionmarker.h"

namespace gravix {
namespace {

using Args = std::vector<std::string>;

// The vector holds no program name. Operands are kept as typed, so table conditions stay as
// COLUMN=VALUE words, and a "--" is dropped once it ends option parsing.
TEST(ClientArgumentsTest, ParsesEveryCommandWithItsOperands) {
  const struct {
    Args args;
    ClientCommand command;
    Args operands;
  } cases[] = {
      {{"summary", "7"}, ClientCommand::kSummary, {"7"}},
      {{"done"}, ClientCommand::kDone, {}},
      {{"experiment", "EXP-1"}, ClientCommand::kExperiment, {"EXP-1"}},
      {{"measurements", "1", "D2", "P"}, ClientCommand::kMeasurements, {"1", "D2", "P"}},
      {{"table", "t", "c"}, ClientCommand::kTable, {"t", "c"}},
      {{"table", "t", "c", "a=1", "b=2", "c=3", "d="},
       ClientCommand::kTable,
       {"t", "c", "a=1", "b=2", "c=3", "d="}},
      {{"get", "DBAPI=OPENCALL0", "TBL=x"}, ClientCommand::kGet, {"DBAPI=OPENCALL0", "TBL=x"}},
      {{"put", "7", "done"}, ClientCommand::kPut, {"7", "done"}},
      {{"pass", "7"}, ClientCommand::kPass, {"7"}},
      {{"ping"}, ClientCommand::kPing, {}},
      // "--" lets an operand start with dashes.
      {{"put", "7", "--", "--weird"}, ClientCommand::kPut, {"7", "--weird"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ClientArguments parsed = ParseClientArguments(c.args);
    EXPECT_FALSE(parsed.help);
    ASSERT_TRUE(parsed.command.has_value());
    EXPECT_EQ(*parsed.command, c.command);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

// The ping-only flags are taken on either side of the command, in short or long form.
TEST(ClientArgumentsTest, PingTakesQuietOrVerbose) {
  const struct {
    Args args;
    bool quiet;
    bool verbose;
  } cases[] = {
      {{"ping"}, false, false},
      {{"ping", "--quiet"}, true, false},
      {{"-q", "ping"}, true, false},
      {{"ping", "-v"}, false, true},
      {{"--verbose", "ping"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ClientArguments parsed = ParseClientArguments(c.args);
    EXPECT_EQ(parsed.command, ClientCommand::kPing);
    EXPECT_EQ(parsed.quiet, c.quiet);
    EXPECT_EQ(parsed.verbose, c.verbose);
  }
}

TEST(ClientArgumentsTest, ParsesOptionsBeforeAndAfterTheCommand) {
  // Options mix with operands anywhere, and both "--name value" and "--name=value" work. A value
  // may hold a blank. --timeout takes seconds with a fraction, so 2.5 becomes 2500 ms.
  ClientArguments parsed = ParseClientArguments(
      {"--host", "lab-pc", "--port=49152", "measurements", "1", "--format", "json", "D", "P",
       "--ident=bench 1", "--timeout", "2.5", "--passphrase-file", "/tmp/p"});
  EXPECT_EQ(parsed.host, "lab-pc");
  EXPECT_EQ(parsed.port, 49152);
  EXPECT_EQ(parsed.format, OutputFormat::kJson);
  EXPECT_EQ(parsed.ident, "bench 1");
  EXPECT_EQ(parsed.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(parsed.passphrase_file, "/tmp/p");
  EXPECT_EQ(parsed.operands, (Args{"1", "D", "P"}));

  // Without options the client uses the loopback host, port 51007 and ident gravix-client, with no
  // format and no passphrase file.
  ClientArguments defaults = ParseClientArguments({"done"});
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 51007);
  EXPECT_EQ(defaults.ident, "gravix-client");
  EXPECT_FALSE(defaults.format.has_value());
  EXPECT_FALSE(defaults.passphrase_file.has_value());
}

// With help set, operands are not validated: table with a single operand, too few otherwise, is
// accepted. An unknown command gives no command instead of an error.
TEST(ClientArgumentsTest, HelpNeedsNoValidOperands) {
  const struct {
    Args args;
    std::optional<ClientCommand> command;
  } cases[] = {
      {{"--help"}, std::nullopt},
      {{"put", "--help"}, ClientCommand::kPut},
      {{"--help", "table"}, ClientCommand::kTable},
      {{"table", "a b", "--help"}, ClientCommand::kTable},
      {{"--help", "nonsense"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ClientArguments parsed = ParseClientArguments(c.args);
    EXPECT_TRUE(parsed.help);
    EXPECT_EQ(parsed.command, c.command);
  }
  EXPECT_NE(ClientUsage().find("measurements ID DEVICE SELECTOR"), std::string::npos);
  EXPECT_NE(ClientUsage().find("GRAVIX_PASSWORD"), std::string::npos);
  // rfind at position 0 tests that the command's usage text starts with its usage line.
  EXPECT_EQ(
      ClientUsage(ClientCommand::kPut).rfind("usage: gravix-client [options] put ID STATUS\n", 0),
      0u);
}

TEST(ClientArgumentsTest, ShortOptionsAndVersion) {
  const struct {
    Args args;
    bool help;
    bool version;
    std::optional<ClientCommand> command;
    Args operands;
  } cases[] = {
      {{"-h"}, true, false, std::nullopt, {}},
      {{"put", "-h"}, true, false, ClientCommand::kPut, {}},
      {{"--version"}, false, true, std::nullopt, {}},
      {{"-V"}, false, true, std::nullopt, {}},
      // Nothing else is checked: no command, an unknown one, bad operands.
      {{"-V", "fetch"}, false, true, std::nullopt, {}},
      {{"put", "--version"}, false, true, ClientCommand::kPut, {}},
      {{"--version", "table", "a b"}, false, true, ClientCommand::kTable, {"a b"}},
      // Help wins over version.
      {{"--version", "-h"}, true, false, std::nullopt, {}},
      // After "--" they are operands.
      {{"put", "7", "--", "-h"}, false, false, ClientCommand::kPut, {"7", "-h"}},
      {{"put", "--", "-V", "done"}, false, false, ClientCommand::kPut, {"-V", "done"}},
      // The value of an option is never taken for one.
      {{"--ident", "-V", "done"}, false, false, ClientCommand::kDone, {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ClientArguments parsed = ParseClientArguments(c.args);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.version, c.version);
    EXPECT_EQ(parsed.command, c.command);
    EXPECT_EQ(parsed.operands, c.operands);
  }
  // The version text is the program name, the file version and a line feed.
  EXPECT_EQ(ClientVersion(), std::string("gravix-client ") + GRAVIX_FILE_VERSION + "\n");
  EXPECT_NE(ClientUsage().find("-V, --version"), std::string::npos);
  EXPECT_NE(ClientUsage().find("-h, --help"), std::string::npos);
  for (const char* variable : {"GRAVIX_HOST", "GRAVIX_PORT", "GRAVIX_PASSFILE", "~/.gravixpass"}) {
    EXPECT_NE(ClientUsage().find(variable), std::string::npos) << variable;
  }
}

// ClientEnvironment holds host, port and TLS, in that order, as optional strings. Options win over
// the environment. An option equal to the built-in default still wins, so the parser goes by
// whether an option was given, not by its value.
TEST(ClientArgumentsTest, EnvironmentGivesTheDefaultHostAndPort) {
  const struct {
    const char* name;
    ClientEnvironment env;
    Args args;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"nothing set", {}, {"done"}, "127.0.0.1", 51007},
      {"both set", {"lab-pc", "49152", std::nullopt}, {"done"}, "lab-pc", 49152},
      {"empty values count as unset", {"", "", std::nullopt}, {"done"}, "127.0.0.1", 51007},
      {"options win",
       {"lab-pc", "49152", std::nullopt},
       {"--host", "other", "--port=1", "done"},
       "other",
       1},
      // Given on the command line, the built-in default still wins.
      {"default host given",
       {"lab-pc", "49152", std::nullopt},
       {"--host", "127.0.0.1", "done"},
       "127.0.0.1",
       49152},
      {"default port given",
       {"lab-pc", "49152", std::nullopt},
       {"--port", "51007", "done"},
       "lab-pc",
       51007},
      // A bad GRAVIX_PORT does not matter when --port is given.
      {"bad port overridden",
       {std::nullopt, "abc", std::nullopt},
       {"--port", "2", "done"},
       "127.0.0.1",
       2},
      // An IPv6 address with or without brackets, from either place; the
      // brackets are not part of the address.
      {"IPv6 option", {}, {"--host", "::1", "done"}, "::1", 51007},
      {"IPv6 option in brackets", {}, {"--host=[::1]", "done"}, "::1", 51007},
      {"IPv6 variable with a zone index",
       {"[fe80::1%eth0]", std::nullopt, std::nullopt},
       {"done"},
       "fe80::1%eth0",
       51007},
      {"IPv6 variable without brackets",
       {"2001:db8::7", std::nullopt, std::nullopt},
       {"done"},
       "2001:db8::7",
       51007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientArguments parsed = ParseClientArguments(c.args, c.env);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
  // GRAVIX_PORT must be plain digits from 1 to 65535: no sign, no trailing letters and no leading
  // blank.
  for (const char* bad : {"0", "65536", "abc", "80x", "-1", " 80"}) {
    SCOPED_TRACE(bad);
    try {
      ParseClientArguments({"done"}, {std::nullopt, bad, std::nullopt});
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("GRAVIX_PORT needs a number from 1 to 65535, not \"") + bad + "\"");
    }
  }
  // Help and version look at no environment.
  EXPECT_TRUE(ParseClientArguments({"--help"}, {std::nullopt, "abc", std::nullopt}).help);
  EXPECT_TRUE(ParseClientArguments({"-V"}, {std::nullopt, "abc", std::nullopt}).version);
}

// --cacert alone switches TLS on. GRAVIX_TLS of 1 turns it on, 0 or empty leaves it off, and --tls
// wins over a 0.
TEST(ClientArgumentsTest, TlsFromTheOptionsOrTheEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> envTls;
    Args args;
    bool tls;
    std::optional<std::string> cacert;
  } cases[] = {
      {"off by default", std::nullopt, {"done"}, false, std::nullopt},
      {"option", std::nullopt, {"--tls", "done"}, true, std::nullopt},
      {"after the command", std::nullopt, {"done", "--tls"}, true, std::nullopt},
      {"a CA file implies TLS", std::nullopt, {"--cacert", "lab.crt", "done"}, true, "lab.crt"},
      {"CA file with equals",
       std::nullopt,
       {"--tls", "--cacert=/x/lab.crt", "done"},
       true,
       "/x/lab.crt"},
      {"environment on", "1", {"done"}, true, std::nullopt},
      {"environment off", "0", {"done"}, false, std::nullopt},
      {"environment empty", "", {"done"}, false, std::nullopt},
      {"environment off, option on", "0", {"--tls", "done"}, true, std::nullopt},
      {"after the end of options it is an operand",
       std::nullopt,
       {"summary", "--", "--tls"},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientEnvironment env;
    env.tls = c.envTls;
    const ClientArguments parsed = ParseClientArguments(c.args, env);
    EXPECT_EQ(parsed.tls, c.tls);
    EXPECT_EQ(parsed.cacert, c.cacert);
  }
  // Only 1, 0 and the empty string are accepted for GRAVIX_TLS; other words, other numbers and a
  // leading blank are refused.
  for (const char* bad : {"yes", "true", "2", " 1"}) {
    SCOPED_TRACE(bad);
    ClientEnvironment env;
    env.tls = bad;
    try {
      ParseClientArguments({"done"}, env);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("GRAVIX_TLS"), std::string::npos) << e.what();
    }
  }
  EXPECT_NE(ClientUsage().find("--cacert FILE"), std::string::npos);
  EXPECT_NE(ClientUsage().find("GRAVIX_TLS=1"), std::string::npos);
}

// Messages are matched as substrings. A value option takes the next word even when it is a
// command, so "--cacert done" leaves no command. The blank checks cover a blank, a line feed and a
// carriage return inside an operand.
TEST(ClientArgumentsTest, RejectsBadCommandLines) {
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"fetch"}, "unknown command \"fetch\""},
      {{"--verbose", "done"}, "--verbose belongs to ping only"},
      {{"done", "-q"}, "--quiet belongs to ping only"},
      {{"ping", "-q", "-v"}, "ping takes --quiet or -v, not both"},
      {{"ping", "--quiet=1"}, "--quiet takes no value"},
      {{"ping", "x"}, "usage: gravix-client [options] ping"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "0", "done"}, "--port needs a number from 1 to 65535"},
      {{"--port", "65536", "done"}, "--port needs a number from 1 to 65535"},
      {{"--port", "80x", "done"}, "--port needs a number"},
      {{"--port", "-1", "done"}, "--port needs a number"},
      {{"--format", "xml", "done"}, "--format is one of table, tsv, csv, json"},
      {{"--timeout", "0", "done"}, "--timeout needs a number of seconds"},
      {{"--timeout", "abc", "done"}, "--timeout needs a number of seconds"},
      {{"--host=", "done"}, "--host needs a host name"},
      {{"summary"}, "usage: gravix-client [options] summary ID"},
      {{"summary", "1", "2"}, "usage: gravix-client [options] summary ID"},
      {{"done", "x"}, "usage: gravix-client [options] done"},
      {{"measurements", "1", "2"}, "usage: gravix-client [options] measurements"},
      {{"table", "t"}, "usage: gravix-client [options] table"},
      {{"table", "t", "c", "a=1", "b=2", "c=3", "d=4", "e=5"}, "at most four conditions"},
      {{"table", "t", "c", "novalue"}, "COLUMN=VALUE"},
      {{"table", "t", "c", "=1"}, "COLUMN=VALUE"},
      {{"get"}, "usage: gravix-client [options] get"},
      {{"put", "1"}, "usage: gravix-client [options] put ID STATUS"},
      {{"pass"}, "usage: gravix-client [options] pass ID"},
      {{"put", "1", "in progress"}, "cannot carry a blank"},
      {{"get", "ID=1\nPUT"}, "cannot carry a blank"},
      {{"summary", "1\r"}, "cannot carry a blank"},
      {{"--passphrase-file", "f", "summary", "1"},
       "--passphrase-file belongs to measurements and get"},
      {{"--tls=1", "done"}, "--tls takes no value"},
      {{"--cacert", "done"}, "no command given"},
      {{"--cacert=", "done"}, "--cacert needs a file name"},
      {{"--help=x"}, "--help takes no value"},
      {{"--version=1"}, "--version takes no value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    try {
      ParseClientArguments(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Every message must be a single line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "message is one line";
    }
  }
}

// Removes at most one line end, either LF or CRLF. A lone CR stays, "a\r\r\n" loses only its final
// CRLF, and a second LF stays.
TEST(ClientArgumentsTest, StripsOneLineEnd) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\n", "secret\n"},
      {"secret\r", "secret\r"},
      {"secret", "secret"},
      {"", ""},
      {"\n", ""},
      {" pad \n", " pad "},
      {"a\r\r\n", "a\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripOneLineEnd(c.in), c.out);
  }
}

// Splits at the first '=', so any later ones stay in the value. An empty value is allowed, while a
// word with no '=' is a UsageError.
TEST(ClientArgumentsTest, SplitsConditionsAtTheFirstEquals) {
  EXPECT_EQ(SplitCondition("a=1"), (Condition{"a", "1"}));
  EXPECT_EQ(SplitCondition("a=1=2"), (Condition{"a", "1=2"}));
  EXPECT_EQ(SplitCondition("a="), (Condition{"a", ""}));
  EXPECT_THROW(SplitCondition("a"), UsageError);
}

}  // namespace
}  // namespace gravix
