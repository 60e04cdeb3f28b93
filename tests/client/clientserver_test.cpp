// The client library against the real gravixsrv on a lab database.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

#include "client/client.h"
#include "client/clienterror.h"
#include "tests/client/labserver.h"

namespace gravix {
namespace {

using test::ExperimentPasswordOf;
using test::kMeasurePassphrase;
using test::kServerPassword;
using test::LabServer;
using Rows = std::vector<std::vector<std::string>>;

// Values that each format must quote or escape, in a table of their own.
const std::vector<std::string> kOddTable = {
    "create table odd_tbl (oddid integer, label text, value text)",
    "insert into odd_tbl values (1, 'tab', 'a' || char(9) || 'b')",
    "insert into odd_tbl values (2, 'comma', 'x,y')",
    "insert into odd_tbl values (3, 'quotes', 'say \"hi\" O''Brien')",
    "insert into odd_tbl values (4, 'newline', 'l1' || char(10) || 'l2' || char(13) || char(10))",
    "insert into odd_tbl values (5, 'null', NULL)",
    "insert into odd_tbl values (6, 'empty', '')",
    "insert into odd_tbl values (7, 'backslash', 'c:\\dir')",
};

// The fixture builds its own LabServer for each test, with a fresh database and server process.
// The constructor body runs after lab_ is built, so odd_tbl is in the database before any test
// connects.
class ClientServerTest : public ::testing::Test {
 protected:
  ClientServerTest() { lab_.Execute(kOddTable); }

  // Only the port and the I/O time limit are set; everything else keeps the ClientOptions
  // defaults. The handshake uses the sample server password, so a returned client is ready for
  // requests.
  Client Connect(std::chrono::milliseconds io_timeout = std::chrono::seconds(60)) {
    ClientOptions options;
    options.port = static_cast<std::uint16_t>(lab_.port());
    options.io_timeout = io_timeout;
    Client client(options);
    client.Handshake(kServerPassword, "client-test");
    return client;
  }

  LabServer lab_;
};

// Each case pairs a client call with the SQL it should amount to. The expected rows come straight
// from the database through lab_.Rows, with NULL as the empty text. The test therefore checks
// transport and decoding against whatever the sample holds, not against fixed values.
TEST_F(ClientServerTest, EveryRequestKindReturnsTheDatabaseRows) {
  const struct {
    const char* name;
    std::function<ResultSet(Client&)> call;
    std::string sql;
  } cases[] = {
      {"one experiment", [](Client& c) { return c.Experiment("XP0001"); },
       "select * from xp_tbl where experimentid = 'XP0001'"},
      {"experiment with NULL summary", [](Client& c) { return c.Experiment("XP0002"); },
       "select * from xp_tbl where experimentid = 'XP0002'"},
      {"unknown experiment", [](Client& c) { return c.Experiment("XP9999"); },
       "select * from xp_tbl where experimentid = 'XP9999'"},
      {"done experiments", [](Client& c) { return c.DoneExperiments(); },
       "select * from xp_tbl where status = 'done'"},
      {"measurements, not decrypted",
       [](Client& c) { return c.Measurements("XP0001", "DEV1", "S"); },
       "select * from xpmeasure_tbl where experimentid = 'XP0001' and deviceid = 'DEV1' and "
       "primaryorsecondary = 'S'"},
      {"whole table", [](Client& c) { return c.Table("xp_tbl", "xpid", {}); },
       "select * from xp_tbl"},
      {"table, one condition with a quote",
       [](Client& c) {
         // The quote in O'Brien must reach the database as data; in the expected SQL it is
         // doubled, as SQL quoting requires.
         return c.Table("xp_tbl", "xpid", {{"operator", "O'Brien"}});
       },
       "select * from xp_tbl where operator = 'O''Brien'"},
      {"table, four conditions",
       [](Client& c) {
         return c.Table("xpmeasure_tbl", "xpmeasureid",
                        {{"experimentid", "XP0002"},
                         {"deviceid", "DEV2"},
                         {"primaryorsecondary", "P"},
                         {"well", "A3"}});
       },
       "select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' and "
       "primaryorsecondary = 'P' and well = 'A3'"},
      {"values that need quoting", [](Client& c) { return c.Table("odd_tbl", "oddid", {}); },
       "select * from odd_tbl"},
      {"any GET line",
       [](Client& c) {
         // The command and keys are in lower case, unlike the upper-case lines in other tests, so
         // this case also expects the server to read them without regard to case.
         return c.Get(
             RequestLine("get", {"dbapi=opencall1", "tbl=xpstatus_tbl", "countfld=experimentid",
                                 "key=status", "condition=planned"}));
       },
       "select * from xpstatus_tbl where status = 'planned'"},
  };
  // One connection serves every case in turn, so a reply left partly unread by one case would show
  // up as wrong rows in the next.
  Client client = Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows expected = lab_.Rows(c.sql);
    const ResultSet got = c.call(client);
    EXPECT_EQ(got.rows, expected);
    // The column count is compared only when there is a row to take it from; "unknown experiment"
    // returns no rows, so its column_count goes unchecked.
    if (!expected.empty()) {
      EXPECT_EQ(got.column_count, static_cast<std::int32_t>(expected[0].size()));
    }
  }
  // The sample is not empty where it matters.
  EXPECT_EQ(lab_.Rows("select * from odd_tbl").size(), 7u);
  // Both checks keep the comparisons above from passing merely because both sides are empty.
  EXPECT_EQ(lab_.Rows("select * from xp_tbl where status = 'done'").size(), 2u);
}

TEST_F(ClientServerTest, ReadsSummaries) {
  Client client = Connect();
  // Expects Summary to return the summary as text; a NULL summary and a missing experiment both
  // come back empty, so this call cannot tell them apart.
  EXPECT_EQ(client.Summary("XP0001"), "Plate assay of XP0001: operator's notes");
  EXPECT_EQ(client.Summary("XP0002"), "");  // NULL summary
  EXPECT_EQ(client.Summary("XP9999"), "");  // no such experiment
}

TEST_F(ClientServerTest, SecureMeasurementsAreDecrypted) {
  Client client = Connect();
  // The same row is fetched twice, without and with the passphrase. Only the second must carry the
  // stored wellmeasure value.
  const ResultSet plain = client.Measurements("XP0001", "DEV1", "P");
  const ResultSet secure = client.Measurements("XP0001", "DEV1", "P", kMeasurePassphrase);
  ASSERT_EQ(plain.rows.size(), 1u);
  ASSERT_EQ(secure.rows.size(), 1u);
  ASSERT_EQ(secure.column_count, 6);
  // Measurement 1: every column as stored except wellmeasure.
  EXPECT_EQ(secure.rows[0], (std::vector<std::string>{"1", "XP0001", "DEV1", "P", "A1", "7.919"}));
  // Index 5 is the sixth and last column, wellmeasure. Without the passphrase it must be non-empty
  // and differ from the decrypted value.
  EXPECT_NE(plain.rows[0][5], "7.919");
  EXPECT_FALSE(plain.rows[0][5].empty());
}

// Every case must end in a ReplyError with the listed code. After each one, the same connection
// must still answer a normal request, so an error reply has to be consumed whole.
TEST_F(ClientServerTest, ReplyCodesArriveAsErrorsAndTheConnectionGoesOn) {
  const std::string long_wrong(40, 'x');
  const struct {
    const char* name;
    std::function<void(Client&)> call;
    std::int32_t code;
  } cases[] = {
      {"too few GET parameters",
       [](Client& c) { c.Get(RequestLine("GET", {"DBAPI=EXPERIMENTS_DONE_RECORDS"})); }, -203},
      {"unknown kind",
       [](Client& c) {
         c.Get(RequestLine("GET", {"DBAPI=OPENCALL5", "A=", "B=", "C=", "D="}));
       },
       -202},
      {"unknown command",
       [](Client& c) {
         // There is no client helper for an unknown command, so the line is sent raw and the reply
         // integer is read by hand. It is then thrown as a ReplyError, so it goes through the same
         // catch as the other cases.
         c.SendLine(RequestLine("FETCH", {"ID=1"}));
         throw ReplyError(c.ReadInteger());
       },
       -103},
      {"missing table", [](Client& c) { c.Table("no_such_tbl", "x", {}); }, -201},
      {"missing key column",
       [](Client& c) {
         c.Table("xp_tbl", "xpid", {{"nocolumn", "1"}});
       },
       -201},
      {"empty selector", [](Client& c) { c.Measurements("XP0001", "DEV1", ""); }, -203},
      {"empty passphrase", [](Client& c) { c.Measurements("XP0001", "DEV1", "P", std::string()); },
       -205},
      {"empty summary id", [](Client& c) { c.Summary(""); }, -203},
      {"put on unknown experiment", [](Client& c) { c.Put("XP9999", "done"); }, -201},
      {"put without status", [](Client& c) { c.Put("XP0001", ""); }, -203},
      {"pass without id", [](Client& c) { c.Pass("", ExperimentPasswordOf("XP0001")); }, -203},
      {"pass with empty password", [](Client& c) { c.Pass("XP0001", ""); }, -205},
      {"pass shorter than 32 bytes", [](Client& c) { c.Pass("XP0001", "short"); }, -102},
      {"pass wrong", [&](Client& c) { c.Pass("XP0001", long_wrong); }, -102},
      {"pass in other letter case",
       [](Client& c) { c.Pass("XP0001", "experiment XP0001 password, keep it safe"); }, -102},
      {"pass for unknown experiment",
       [](Client& c) { c.Pass("XP9999", ExperimentPasswordOf("XP9999")); }, -204},
  };
  Client client = Connect();
  // These are the rows the recovery request after each failure must return.
  const Rows first = lab_.Rows("select * from xp_tbl where experimentid = 'XP0001'");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(client);
      // This is reached only when the call returned without an error reply.
      ADD_FAILURE() << "no reply code";
    } catch (const ReplyError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
    // The same connection serves the next request.
    EXPECT_EQ(client.Experiment("XP0001").rows, first);
  }
}

TEST_F(ClientServerTest, PutStoresTheStatusByteForByte) {
  Client client = Connect();
  // Each literal is copied into a std::string. The values include commas, double and single
  // quotes, a tab and non-ASCII bytes, and each must come back unchanged both from the database
  // and through the protocol.
  for (const std::string status : {"done", "a,\"b\"\tc'd", "\xc3\xa9t\xe9"}) {
    SCOPED_TRACE(status);
    client.Put("XP0005", status);
    EXPECT_EQ(lab_.Rows("select status from xpstatus_tbl where experimentid = 'XP0005'"),
              (Rows{{status}}));
    // Reading back through Table as well as through the database checks the reply path, not just
    // the stored text.
    EXPECT_EQ(client.Table("xpstatus_tbl", "experimentid", {{"experimentid", "XP0005"}}).rows,
              (Rows{{"XP0005", status}}));
  }
}

TEST_F(ClientServerTest, PassConfirmsTheStoredPassword) {
  Client client = Connect();
  for (const char* id : {"XP0001", "XP0004", "XP0006"}) {
    SCOPED_TRACE(id);
    EXPECT_NO_THROW(client.Pass(id, ExperimentPasswordOf(id)));
    // The same password with one trailing space is refused, so the server compares the whole
    // string and trims nothing.
    EXPECT_THROW(client.Pass(id, ExperimentPasswordOf(id) + " "), ReplyError);
  }
}

TEST_F(ClientServerTest, HandshakeRejectsAWrongPassword) {
  ClientOptions options;
  options.port = static_cast<std::uint16_t>(lab_.port());
  // A capitalised, an empty and a trailing-space variant of the server password are each refused
  // with -102. Each attempt uses a new Client.
  for (const std::string password : {"Ravenbox", "", "ravenbox "}) {
    SCOPED_TRACE(password);
    Client client(options);
    try {
      client.Handshake(password, "client-test");
      ADD_FAILURE() << "accepted";
    } catch (const ReplyError& e) {
      EXPECT_EQ(e.code(), -102);
    }
  }
}

TEST_F(ClientServerTest, TimesOutWhenTheServerStopsAnswering) {
  // A 1.5 s time limit. The first request shows the connection works, so the later failure comes
  // from the lock and not from the setup.
  Client client = Connect(std::chrono::milliseconds(1500));
  ASSERT_EQ(client.Experiment("XP0001").rows.size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  {
    // The server waits up to 5 s for the lock before it answers anything.
    test::DatabaseLock lock(lab_.database());
    // The request is made while the lock is held; the lock is released at the end of the block,
    // after the catch.
    try {
      client.Experiment("XP0001");
      ADD_FAILURE() << "a blocked server answered";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.failure(), TransportFailure::kTimedOut) << e.what();
    }
  }
  // Bounded by the time limit, not by the server: generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// This test uses its own LabServer rather than the fixture, so it can make a much larger
// measurement table.
TEST(ClientServerLargeTest, ReportsAServerThatDiesMidStream) {
  // Far more rows than socket buffers hold, so the server is still writing
  // when it dies.
  LabServer lab({"--experiments", "10", "--measurements", "100000"});
  ClientOptions options;
  options.port = static_cast<std::uint16_t>(lab.port());
  Client client(options);
  client.Handshake(kServerPassword, "client-test");
  std::size_t rows = 0;
  try {
    // OPENCALL0 with empty KEY and CONDITION asks for the whole table. The callback runs once per
    // row as rows arrive.
    client.GetRows(RequestLine("GET", {"DBAPI=OPENCALL0", "TBL=xpmeasure_tbl",
                                       "COUNTFLD=xpmeasureid", "KEY=", "CONDITION="}),
                   std::nullopt, [&](const std::vector<std::string>&) {
                     // The kill happens on the first row only; rows++ still counts every row.
                     // WaitForExit ensures the process is gone before the client reads on.
                     if (rows++ == 0) {
                       lab.server().Signal(SIGKILL);
                       lab.server().WaitForExit();
                     }
                   });
    ADD_FAILURE() << "the whole stream arrived from a killed server";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.failure(), TransportFailure::kClosed) << e.what();
  }
  // At least the first row arrived, and fewer than all 100000, so the failure came mid-stream.
  EXPECT_GE(rows, 1u);
  EXPECT_LT(rows, 100000u);
}

}  // namespace
}  // namespace gravix
