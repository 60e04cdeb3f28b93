// Command lines on an authenticated connection of the real gravixsrv: lines
// that name no command, empty lines, the line length limit, and the events
// and debug lines they leave.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

// Every test of the suite talks to one server process, started once with --debug on a free port. A
// test judges only its own traffic: SetUp notes how much of the event and debug logs already
// existed, and Events() and Debug() return only what came after.
class FramingTest : public testing::Test {
 protected:
  // The lab database is made with the server's command-line arguments before the server process
  // starts. dir_ and server_ then live until TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    port_ = FindFreePort();
    MakeLabDatabase(dir_->path(), {"--debug", "--port", std::to_string(port_)});
    server_ = new ServerProcess(dir_->path(), port_);
  }
  static void TearDownTestSuite() {
    // The server goes before the temporary directory it runs in.
    delete server_;
    delete dir_;
  }

  void SetUp() override {
    // Events are counted as entries, but the debug log is measured in bytes of text, because
    // Debug() cuts the raw text at this offset before parsing it.
    eventsBefore_ = Events().size();
    debugBefore_ = server_->DebugLogText().size();
  }
  // The next test reads only what it causes itself: every connection of this
  // one must have ended (its clients are gone by now) and logged its end.
  void TearDown() override {
    // This counts over the whole debug log, so a connection still open from any earlier test of
    // the suite also keeps this from succeeding.
    EXPECT_TRUE(WaitUntil([] {
      const std::vector<std::string> all = DebugMessages(server_->DebugLogText());
      return CountOf(all, "CONNECT OK") == CountOf(all, "DISCONNECT CLIENT");
    }));
  }

  // EXPECT rather than ASSERT, so a failed handshake is recorded and the client is still returned
  // to the caller.
  std::unique_ptr<RawClient> Authenticated() {
    auto client = std::make_unique<RawClient>(port_);
    EXPECT_EQ(client->Handshake("ravenbox"), 0);
    return client;
  }
  // Entries and debug messages written since this test began.
  std::vector<std::string> Events() const {
    // std::min keeps the start inside the vector when the log now has fewer entries than were
    // counted in SetUp.
    std::vector<std::string> all = EventEntries(server_->EventLogText());
    return std::vector<std::string>(
        all.begin() + static_cast<long>(std::min(eventsBefore_, all.size())), all.end());
  }
  std::vector<std::string> Debug() const {
    return DebugMessages(server_->DebugLogText().substr(debugBefore_));
  }
  // Waits until the debug log has `count` new messages.
  bool WaitForDebug(std::size_t count) const {
    return WaitUntil([&] { return Debug().size() >= count; });
  }

  static TempDir* dir_;
  static int port_;
  static ServerProcess* server_;
  std::size_t eventsBefore_ = 0;
  std::size_t debugBefore_ = 0;
};

TempDir* FramingTest::dir_ = nullptr;
int FramingTest::port_ = 0;
ServerProcess* FramingTest::server_ = nullptr;

TEST_F(FramingTest, LinesThatNameNoCommandGetMinus103AndTheConnectionStays) {
  using namespace std::string_literals;
  const std::string lines[] = {
      "GETX",
      "GETX DBAPI=EXPERIMENT_RECORD ID=1 TBL= COUNTFLD= KEY=",
      "GET\tDBAPI=EXPERIMENT_RECORD ID=1 TBL= COUNTFLD= KEY=",
      "get\t",
      " GET DBAPI=EXPERIMENT_RECORD",
      "PUTX a b c d",
      "PASSWORD x",
      "HELLO",
      "FOO\rBAR",
      "FOO\r",
      "\t",
      std::string("NUL\0BYTE", 8),
      // A NUL byte in or right after the command word: no command matches.
      "GE\0T DBAPI=EXPERIMENT_RECORD ID=1 a b c"s,
      "GET\0 DBAPI=EXPERIMENT_RECORD ID=1 a b c"s,
      "PUT\0DBAPI=UPDATE_STATUS ID=1 XTRA1=x XTRA2="s,
      "\0PASS ID=1"s,
  };
  auto client = Authenticated();
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    client->SendLine(line, "\r\n");
    // Each line gets -103 and the server keeps reading. Only the final CR LF is stripped, so
    // "FOO\r" goes out as "FOO\r\r\n" and is logged as "Recv: FOO\r".
    EXPECT_EQ(client->ReadInteger(), -103);
  }
  // Closing the sending side only now shows that the connection survived all sixteen lines; the
  // server then closes its side too.
  client->ShutdownWrite();
  EXPECT_TRUE(client->WaitClosed());

  const std::size_t count = std::size(lines);
  ASSERT_TRUE(WaitUntil([&] { return Events().size() >= count; }));
  EXPECT_EQ(Events(), std::vector<std::string>(count, "WARNING Gravix: -103"));
  // On an authenticated connection, four messages come before the first Recv. Then there is one
  // Recv per line and a final DISCONNECT CLIENT: 4 + 16 + 1 = 21.
  ASSERT_TRUE(WaitForDebug(4 + count + 1));
  std::vector<std::string> debug = Debug();
  ASSERT_EQ(debug.size(), 4 + count + 1);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(debug[4 + i], "Recv: " + lines[i]);
  EXPECT_EQ(debug.back(), "DISCONNECT CLIENT");
}

TEST_F(FramingTest, EmptyLinesAreIgnored) {
  auto client = Authenticated();
  // Two empty lines and a line of its own, in one send.
  client->Send("\n\r\nNOSUCHCOMMAND\n");
  client->ShutdownWrite();
  EXPECT_EQ(client->ReadInteger(), -103);
  EXPECT_TRUE(client->WaitClosed()) << "an empty line was answered";
  ASSERT_TRUE(WaitUntil([&] { return !Events().empty(); }));
  // There is exactly one warning, so the two empty lines leave no -103 event of their own.
  EXPECT_EQ(Events(), std::vector<std::string>{"WARNING Gravix: -103"});
}

TEST_F(FramingTest, LinesSentTogetherAreServedInOrder) {
  auto client = Authenticated();
  // LF and CR LF endings are mixed in one send; each line is still split out and answered in turn.
  client->Send("ONE\nTWO\r\nTHREE\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->ReadInteger(), -103);
  client->Close();
  // Four connection messages, three Recv lines and the DISCONNECT that Close brings: 8 in all.
  ASSERT_TRUE(WaitForDebug(4 + 3 + 1));
  std::vector<std::string> debug = Debug();
  ASSERT_GE(debug.size(), 7u);
  EXPECT_EQ(debug[4], "Recv: ONE");
  EXPECT_EQ(debug[5], "Recv: TWO");
  EXPECT_EQ(debug[6], "Recv: THREE");
}

TEST_F(FramingTest, LineLengthLimitCountsACarriageReturn) {
  struct Case {
    const char* what;
    std::string bytes;
    bool served;
  };
  // The limit is 16384 bytes before the LF, counting any CR. 16383 X plus CR is 16384 bytes and is
  // served; 16384 X plus CR is 16385 bytes and is refused. 20000 bytes with no LF at all is
  // refused too.
  const Case cases[] = {
      {"16384 bytes and LF", std::string(16384, 'X') + "\n", true},
      {"16383 bytes and CR LF", std::string(16383, 'X') + "\r\n", true},
      {"16384 bytes and CR LF", std::string(16384, 'X') + "\r\n", false},
      {"16385 bytes and LF", std::string(16385, 'X') + "\n", false},
      {"20000 bytes without LF", std::string(20000, 'X'), false},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new connection, since a refused line closes its connection.
    auto client = Authenticated();
    client->Send(c.bytes);
    if (c.served) {
      EXPECT_EQ(client->ReadInteger(), -103);
      client->SendLine("AFTERWARDS");
      EXPECT_EQ(client->ReadInteger(), -103);
    } else {
      ++refused;
      EXPECT_TRUE(client->WaitClosed());
    }
  }
  ASSERT_TRUE(WaitUntil([&] {
    return CountOf(Events(), "ERROR Gravix: TCP Exception: Max line length exceeded.") == refused;
  }));
  // The two served cases each leave two -103 warnings, one for the long line and one for
  // AFTERWARDS: 4.
  EXPECT_EQ(CountOf(Events(), "WARNING Gravix: -103"), 4);
}

TEST_F(FramingTest, LongLineIsCutInTheDebugLog) {
  auto client = Authenticated();
  const std::string line = "Q" + std::string(3000, 'w');
  client->SendLine(line);
  EXPECT_EQ(client->ReadInteger(), -103);
  ASSERT_TRUE(WaitForDebug(5));
  const std::string message = Debug()[4];
  // "Recv: " plus the 3001-byte line makes 3007 characters. The message keeps the first 1020 and
  // adds "...", 1023 in all.
  EXPECT_EQ(message, ("Recv: " + line).substr(0, 1020) + "...");
}

}  // namespace
}  // namespace gravix::test
