// The client against a scripted peer: the exact bytes it sends, and how it
// reads every shape of reply, including broken and silent servers.
#include "client/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "client/clienterror.h"
#include "tests/client/scriptedpeer.h"

namespace gravix {
namespace {

using test::CountedString;
using test::IntegerItem;
using test::ScriptedPeer;
using Rows = std::vector<std::vector<std::string>>;

// The password, then the ident, each as a counted string; its size is the byte count of each
// script's first step.
const std::string kHandshake = CountedString("secret") + CountedString("ident");

ClientOptions OptionsFor(const ScriptedPeer& peer) {
  ClientOptions options;
  options.port = peer.port();
  // Long enough for a loaded machine, short enough for the silent cases.
  options.io_timeout = std::chrono::milliseconds(1500);
  return options;
}

// What a call ended with.
struct Outcome {
  // failure means something only for kTransport, and Same compares it only there.
  enum Kind { kOk, kReply, kTransport } kind = kOk;
  std::int32_t code = 0;
  TransportFailure failure = TransportFailure::kIo;
  Rows rows;
};

// Used only to explain a mismatch in a failure message.
std::string Describe(const Outcome& o) {
  switch (o.kind) {
    case Outcome::kOk:
      return "ok with " + std::to_string(o.rows.size()) + " rows";
    case Outcome::kReply:
      return "reply " + std::to_string(o.code);
    case Outcome::kTransport:
      return "transport failure " + std::to_string(static_cast<int>(o.failure));
  }
  return "";
}

Outcome Ok(Rows rows = {}) {
  return Outcome{Outcome::kOk, 0, TransportFailure::kIo, std::move(rows)};
}
Outcome Reply(std::int32_t code) {
  return Outcome{Outcome::kReply, code, TransportFailure::kIo, {}};
}
Outcome Broken(TransportFailure f) { return Outcome{Outcome::kTransport, 0, f, {}}; }

bool Same(const Outcome& a, const Outcome& b) {
  return a.kind == b.kind && a.code == b.code && a.rows == b.rows &&
         (a.kind != Outcome::kTransport || a.failure == b.failure);
}

// Runs `call` after a successful handshake; the call fills rows it reads.
Outcome RunCall(Client& client, const std::function<Rows(Client&)>& call) {
  // ReplyError and TransportError become outcomes; any other exception leaves RunCall and fails
  // the test.
  try {
    return Ok(call(client));
  } catch (const ReplyError& e) {
    return Reply(e.code());
  } catch (const TransportError& e) {
    return Broken(e.failure());
  }
}

// Parameters the call does not use are still sent, each with an empty value.
const std::string kExperimentLine = "GET DBAPI=EXPERIMENT_RECORD ID=7 TBL= COUNTFLD= KEY=\n";

// A reply starts with an Integer item. A negative one is an error code. Otherwise it is a row
// count, then a column count, then each value as a counted string, that is, a length Integer item
// followed by that many bytes. So IntegerItem(0) reads as an empty value, and IntegerItem(10) +
// "abc" is a value cut off after three of ten bytes. IntegerItem(2000) is a length above the limit
// of 1000 set below.
TEST(ClientTest, ReadsEveryShapeOfReply) {
  const auto experiment = [](Client& c) { return c.Experiment("7").rows; };
  const auto summary = [](Client& c) { return Rows{{c.Summary("7")}}; };
  const auto put = [](Client& c) {
    c.Put("7", "done");
    return Rows{};
  };
  const std::string put_line = "PUT DBAPI=UPDATE_STATUS ID=7 XTRA1=done XTRA2=\n";
  // Each case gives the call, the exact line it must send, the scripted reply, and whether the
  // peer closes or stays silent afterwards; a silent peer ends in kTimedOut once io_timeout
  // passes.
  const struct {
    const char* name;
    std::function<Rows(Client&)> call;
    std::string request;
    std::string reply;
    ScriptedPeer::After after;
    Outcome expected;
  } cases[] = {
      {"one row, values as text, NULL as empty", experiment, kExperimentLine,
       IntegerItem(1) + IntegerItem(3) + CountedString("7") + IntegerItem(0) + CountedString("ab"),
       ScriptedPeer::After::kStaySilent, Ok({{"7", "", "ab"}})},
      {"no rows", experiment, kExperimentLine, IntegerItem(0), ScriptedPeer::After::kStaySilent,
       Ok()},
      {"error code instead of a count", experiment, kExperimentLine, IntegerItem(-203),
       ScriptedPeer::After::kStaySilent, Reply(-203)},
      {"error code instead of the column count", experiment, kExperimentLine,
       IntegerItem(2) + IntegerItem(-204), ScriptedPeer::After::kStaySilent, Reply(-204)},
      {"error code after part of the stream", experiment, kExperimentLine,
       IntegerItem(2) + IntegerItem(2) + CountedString("a") + CountedString("b") +
           CountedString("c") + IntegerItem(-201),
       ScriptedPeer::After::kStaySilent, Reply(-201)},
      {"connection closed mid-stream", experiment, kExperimentLine,
       IntegerItem(2) + IntegerItem(1) + CountedString("a"), ScriptedPeer::After::kClose,
       Broken(TransportFailure::kClosed)},
      {"connection closed inside a value", experiment, kExperimentLine,
       IntegerItem(1) + IntegerItem(1) + IntegerItem(10) + "abc", ScriptedPeer::After::kClose,
       Broken(TransportFailure::kClosed)},
      {"connection closed inside an Integer item", experiment, kExperimentLine,
       IntegerItem(1) + std::string("\0\0", 2), ScriptedPeer::After::kClose,
       Broken(TransportFailure::kClosed)},
      {"server stops answering mid-stream", experiment, kExperimentLine,
       IntegerItem(2) + IntegerItem(1) + CountedString("a"), ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kTimedOut)},
      {"server never answers", experiment, kExperimentLine, "", ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kTimedOut)},
      {"rows without columns", experiment, kExperimentLine, IntegerItem(1) + IntegerItem(0),
       ScriptedPeer::After::kStaySilent, Broken(TransportFailure::kMalformed)},
      {"value longer than the limit", experiment, kExperimentLine,
       IntegerItem(1) + IntegerItem(1) + IntegerItem(2000), ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kMalformed)},
      {"summary", summary, "GET DBAPI=SUMMARY_FIELD ID=7 TBL= COUNTFLD= KEY=\n",
       IntegerItem(0) + CountedString("two\nlines"), ScriptedPeer::After::kStaySilent,
       Ok({{"two\nlines"}})},
      {"empty summary", summary, "GET DBAPI=SUMMARY_FIELD ID=7 TBL= COUNTFLD= KEY=\n",
       IntegerItem(0) + IntegerItem(0), ScriptedPeer::After::kStaySilent, Ok({{""}})},
      {"summary refused", summary, "GET DBAPI=SUMMARY_FIELD ID=7 TBL= COUNTFLD= KEY=\n",
       IntegerItem(-201), ScriptedPeer::After::kStaySilent, Reply(-201)},
      {"summary with a count for a code", summary,
       "GET DBAPI=SUMMARY_FIELD ID=7 TBL= COUNTFLD= KEY=\n", IntegerItem(3),
       ScriptedPeer::After::kStaySilent, Broken(TransportFailure::kMalformed)},
      {"put accepted", put, put_line, IntegerItem(0), ScriptedPeer::After::kStaySilent, Ok()},
      {"put refused", put, put_line, IntegerItem(-202), ScriptedPeer::After::kStaySilent,
       Reply(-202)},
      {"put answered with a count", put, put_line, IntegerItem(1), ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kMalformed)},
      {"put answered by closing", put, put_line, "", ScriptedPeer::After::kClose,
       Broken(TransportFailure::kClosed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first script step answers the handshake with 0 and the second answers the request. In
    // the late-error case, 2 rows of 2 give a, b and c, and then -201 stands where the fourth
    // value's length belongs, so it is read as the code.
    ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}, {c.request.size(), c.reply}}, c.after);
    ClientOptions options = OptionsFor(peer);
    // The limit for a value's length, which the 2000-byte value exceeds.
    options.max_text_length = 1000;
    Client client(options);
    client.Handshake("secret", "ident");
    const Outcome got = RunCall(client, c.call);
    EXPECT_TRUE(Same(got, c.expected))
        << "got " << Describe(got) << ", expected " << Describe(c.expected);
    client.Close();
    // Checked after Close, so on every outcome the client sent the handshake and the request and
    // nothing more.
    EXPECT_EQ(peer.Received(), kHandshake + c.request);
  }
}

// Rows reach the sink as each one completes. With 3 rows of 2, the first row a,b is handed out, c
// begins the second row, and -204 replaces its second value. So only the first row is seen before
// the ReplyError.
TEST(ClientTest, HandsOutRowsBeforeALateErrorCode) {
  const std::string reply = IntegerItem(3) + IntegerItem(2) + CountedString("a") +
                            CountedString("b") + CountedString("c") + IntegerItem(-204);
  ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}, {kExperimentLine.size(), reply}},
                    ScriptedPeer::After::kStaySilent);
  Client client(OptionsFor(peer));
  client.Handshake("secret", "ident");
  Rows seen;
  try {
    client.GetRows(
        RequestLine("GET", {"DBAPI=EXPERIMENT_RECORD", "ID=7", "TBL=", "COUNTFLD=", "KEY="}),
        std::nullopt, [&](const std::vector<std::string>& row) { seen.push_back(row); });
    ADD_FAILURE() << "no error reported";
  } catch (const ReplyError& e) {
    EXPECT_EQ(e.code(), -204);
  }
  EXPECT_EQ(seen, (Rows{{"a", "b"}}));
}

TEST(ClientTest, ConnectionStaysUsableAfterAReplyCodeButNotAfterABrokenStream) {
  const std::string line = "PUT DBAPI=UPDATE_STATUS ID=7 XTRA1=done XTRA2=\n";
  {
    // An error code ends the reply at a boundary, so the same connection serves the next Put,
    // which the third step answers.
    ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)},
                       {line.size(), IntegerItem(-201)},
                       {line.size(), IntegerItem(0)}},
                      ScriptedPeer::After::kStaySilent);
    Client client(OptionsFor(peer));
    client.Handshake("secret", "ident");
    EXPECT_THROW(client.Put("7", "done"), ReplyError);
    EXPECT_NO_THROW(client.Put("7", "done"));
  }
  {
    // A positive Integer item is no answer to a Put. After that malformed reply, the next call on
    // the connection fails with kClosed.
    ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}, {line.size(), IntegerItem(5)}},
                      ScriptedPeer::After::kStaySilent);
    Client client(OptionsFor(peer));
    client.Handshake("secret", "ident");
    EXPECT_THROW(client.Put("7", "done"), TransportError);
    try {
      client.Put("7", "done");
      ADD_FAILURE() << "a broken connection was used again";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.failure(), TransportFailure::kClosed);
    }
  }
}

// The sink throws on the first row while the second is still unread, and the exception leaves
// GetRows unchanged.
TEST(ClientTest, ASinkThatThrowsMidStreamClosesTheConnection) {
  const std::string reply =
      IntegerItem(2) + IntegerItem(1) + CountedString("a") + CountedString("b");
  ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}, {kExperimentLine.size(), reply}},
                    ScriptedPeer::After::kStaySilent);
  Client client(OptionsFor(peer));
  client.Handshake("secret", "ident");
  const RequestLine line("GET", {"DBAPI=EXPERIMENT_RECORD", "ID=7", "TBL=", "COUNTFLD=", "KEY="});
  EXPECT_THROW(
      client.GetRows(line, std::nullopt,
                     [](const std::vector<std::string>&) { throw std::logic_error("stop"); }),
      std::logic_error);
  // The unread second row must not be taken for the next reply.
  try {
    client.Put("7", "done");
    ADD_FAILURE() << "the connection was used after an unread stream";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.failure(), TransportFailure::kClosed);
  }
}

// Both strings are sent even when empty. 0 accepts, a negative code is a ReplyError, a positive
// item is malformed, and a close or silence gives no verdict.
TEST(ClientTest, HandshakeSendsBothCountedStringsAndReportsTheVerdict) {
  const struct {
    const char* name;
    std::string password;
    std::string ident;
    std::string reply;
    ScriptedPeer::After after;
    Outcome expected;
  } cases[] = {
      {"accepted", "ravenbox", "lab-7", IntegerItem(0), ScriptedPeer::After::kStaySilent, Ok()},
      {"empty texts", "", "", IntegerItem(0), ScriptedPeer::After::kStaySilent, Ok()},
      {"wrong password", "Ravenbox", "lab-7", IntegerItem(-102), ScriptedPeer::After::kStaySilent,
       Reply(-102)},
      {"no settings", "ravenbox", "", IntegerItem(-101), ScriptedPeer::After::kStaySilent,
       Reply(-101)},
      {"closed without a verdict", "ravenbox", "", "", ScriptedPeer::After::kClose,
       Broken(TransportFailure::kClosed)},
      {"silent", "ravenbox", "", "", ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kTimedOut)},
      {"a count for a code", "ravenbox", "", IntegerItem(1), ScriptedPeer::After::kStaySilent,
       Broken(TransportFailure::kMalformed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer reads exactly these bytes before replying; the check after Close shows the client
    // sent no more.
    const std::string sent = CountedString(c.password) + CountedString(c.ident);
    ScriptedPeer peer({{sent.size(), c.reply}}, c.after);
    Client client(OptionsFor(peer));
    Outcome got = RunCall(client, [&](Client& cl) {
      cl.Handshake(c.password, c.ident);
      return Rows{};
    });
    EXPECT_TRUE(Same(got, c.expected)) << "got " << Describe(got);
    client.Close();
    EXPECT_EQ(peer.Received(), sent);
  }
}

// Counted strings follow the line only after PASS with an ID and after a line with PW=YES. The
// password goes out byte for byte, with its blank and CR.
TEST(ClientTest, SendsCountedStringsOnlyWhereTheServerReadsThem) {
  const struct {
    const char* name;
    std::function<void(Client&)> call;
    std::string request;
  } cases[] = {
      {"pass sends the password after the line",
       [](Client& c) { c.Pass("7", std::string(32, 'p')); },
       "PASS ID=7\n" + CountedString(std::string(32, 'p'))},
      {"pass keeps trailing blanks and CR of the password", [](Client& c) { c.Pass("7", "pw \r"); },
       "PASS ID=7\n" + CountedString("pw \r")},
      {"pass without an ID sends no password (the server would not read it)",
       [](Client& c) { c.Pass("", "whatever"); }, "PASS ID=\n"},
      {"secure measurements send the passphrase",
       [](Client& c) { c.Measurements("7", "D1", "P", std::string("key")); },
       "GET DBAPI=MEASUREMENT_RECORDS ID=7 XTRA1=D1 XTRA2=P PW=YES\n" + CountedString("key")},
      {"plain measurements send none", [](Client& c) { c.Measurements("7", "D1", "P"); },
       "GET DBAPI=MEASUREMENT_RECORDS ID=7 XTRA1=D1 XTRA2=P PW=\n"},
      {"open call without conditions fills five parameters",
       [](Client& c) { c.Table("xp_tbl", "xpid", {}); },
       "GET DBAPI=OPENCALL0 TBL=xp_tbl COUNTFLD=xpid KEY= CONDITION=\n"},
      {"open call with four conditions",
       [](Client& c) {
         // The OPENCALL number is the condition count. The first pair goes out as KEY and
         // CONDITION, then KEY1 and CONDITION1 and so on. Values are sent as given, including =
         // and '.
         c.Table("t", "c", {{"a", "1"}, {"b", "x=y"}, {"c", ""}, {"d", "'"}});
       },
       "GET DBAPI=OPENCALL4 TBL=t COUNTFLD=c KEY=a CONDITION=1 KEY1=b CONDITION1=x=y KEY2=c "
       "CONDITION2= KEY3=d CONDITION3='\n"},
      {"done experiments", [](Client& c) { c.DoneExperiments(); },
       "GET DBAPI=EXPERIMENTS_DONE_RECORDS ID= TBL= COUNTFLD= KEY=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every request is answered with 0, so the call returns normally.
    ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}, {c.request.size(), IntegerItem(0)}},
                      ScriptedPeer::After::kStaySilent);
    Client client(OptionsFor(peer));
    client.Handshake("secret", "ident");
    EXPECT_NO_THROW(c.call(client));
    client.Close();
    EXPECT_EQ(peer.Received(), kHandshake + c.request);
  }
}

// Each refusal is an invalid_argument: PW=YES without a passphrase, a passphrase with an empty PW,
// five conditions where at most four fit, and a status holding a blank.
TEST(ClientTest, RefusesRequestsItCannotSendFaithfully) {
  ScriptedPeer peer({{kHandshake.size(), IntegerItem(0)}}, ScriptedPeer::After::kStaySilent);
  Client client(OptionsFor(peer));
  client.Handshake("secret", "ident");
  const RequestLine secure("GET", {"DBAPI=OPENCALL0", "TBL=t", "COUNTFLD=c", "KEY=", "PW=YES"});
  const RequestLine plain("GET", {"DBAPI=OPENCALL0", "TBL=t", "COUNTFLD=c", "KEY=", "PW="});
  EXPECT_THROW(client.Get(secure), std::invalid_argument);
  EXPECT_THROW(client.Get(plain, std::string("key")), std::invalid_argument);
  EXPECT_THROW(client.Table("t", "c", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}),
               std::invalid_argument);
  EXPECT_THROW(client.Put("7", "in progress"), std::invalid_argument);
  client.Close();
  // Nothing of the refused requests reached the wire.
  EXPECT_EQ(peer.Received(), kHandshake);
}

TEST(ClientTest, ReportsAnUnreachableServer) {
  int port;
  {
    // A port that was free a moment ago: nothing listens there now.
    ScriptedPeer peer({}, ScriptedPeer::After::kClose);
    port = peer.port();
  }
  ClientOptions options;
  options.port = static_cast<std::uint16_t>(port);
  // A generous connect limit, so the refusal, not a timeout, decides the failure.
  options.connect_timeout = std::chrono::milliseconds(5000);
  try {
    Client client(options);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.failure(), TransportFailure::kUnreachable);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos);
  }
  // The .invalid domain is reserved and never resolves, so name lookup fails; only the exception
  // type is checked.
  options.host = "no-such-host.invalid";
  EXPECT_THROW(Client{options}, TransportError);
}

}  // namespace
}  // namespace gravix
