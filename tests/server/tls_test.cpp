// The TLS port of the real gravixsrv, with OpenSSL on both sides: the same
// bytes as on the plain port for the request cases, a standard TLS client's
// handshake, the suites TLS 1.2 offers, clients on the wrong port closed
// without harm, a key file others may read refused, the reload of the
// certificate on SIGHUP, and gravix-client's --tls with trusted, untrusted,
// expired and misnamed certificates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/blowfish.h"
#include "protocol/replycodes.h"
#include "tests/support/commandrunner.h"
#include "tests/support/labdb.h"
#include "tests/support/labservice.h"
#include "tests/support/notifysocket.h"
#include "tests/support/processstats.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpki.h"
#include "tests/support/tlsrawclient.h"

namespace gravix::test {
namespace {

using namespace std::chrono_literals;

const char* const kPassword = "ravenbox";
const char* const kMeasurePassphrase = "MeasureKey2026";

// Any std::exception from connecting counts as a refusal, whatever its cause.
bool Refuses(int port) {
  try {
    RawClient probe(port);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

// A lab database and gravixsrv with a settings file that opens a TLS port
// with a certificate of its own test CA for localhost and 127.0.0.1.
class TlsService {
 public:
  // By default the key file is readable by its owner only, its group is left alone, and SIGHUP is
  // not set up to reload.
  struct Options {
    mode_t keyMode = 0600;
    // When set, the key file's group (else the service's own).
    std::optional<gid_t> keyGroup;
    // When set, SIGHUP reloads (the service believes systemd started it).
    bool reloadOnHangUp = false;
  };

  // Members are built in declaration order: dir_ before ca_, which writes into dir_, and ca_
  // before pair_, which it issues. Reordering the fields would break this.
  explicit TlsService(Options options)
      : ca_(dir_.path(), "lab-ca"),
        pair_(ca_.Issue("server", {"localhost", "127.0.0.1"})),
        port_(FindFreePort()),
        tlsPort_(FindFreePort()) {
    // The mode and group are set before the service starts, because the service judges the key
    // file when it opens the TLS port.
    if (::chmod(pair_.key.c_str(), options.keyMode) != 0) throw std::runtime_error("chmod");
    if (options.keyGroup &&
        ::chown(pair_.key.c_str(), static_cast<uid_t>(-1), *options.keyGroup) != 0) {
      throw std::runtime_error("chown");
    }
    const std::string config = dir_.path() + "/gravix.conf";
    // The [tls] section points the service at the issued pair and the second free port.
    std::ofstream(config) << "[tls]\nport = " << tlsPort_ << "\ncertificate = " << pair_.certificate
                          << "\nkey = " << pair_.key << "\n";
    dbPath_ = MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_)});
    ServerOptions server = DefaultOptions(dir_.path(), port_);
    server.env["GRAVIX_CONFIG"] = config;
    // notify_ is kept as a member so the socket lives as long as the service that was told its
    // path.
    if (options.reloadOnHangUp) {
      notify_ = std::make_unique<NotifySocket>(dir_.path() + "/notify.sock");
      server.env["NOTIFY_SOCKET"] = notify_->path();
    }
    server_ = std::make_unique<ServerProcess>(server);
    // The service's standard error goes into the message, so a failed start shows its reason.
    if (!server_->Running()) {
      throw std::runtime_error("gravixsrv did not start; stderr: " + server_->StderrText());
    }
  }

  TempDir& dir() { return dir_; }
  const TestCa& ca() const { return ca_; }
  const IssuedPair& pair() const { return pair_; }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // Whether the service said at start that it listens on the TLS port: its
  // start line names both ports once both listen.
  bool TlsListening() const {
    // Searches the standard error captured so far for the start line's TLS part.
    return server_->StderrText().find(", TLS on port " + std::to_string(tlsPort_)) !=
           std::string::npos;
  }
  const std::string& dbPath() const { return dbPath_; }
  ServerProcess& server() { return *server_; }

  // The client checks the server against this service's CA. A nonzero handshake reply throws, and
  // the reload test relies on a throw once the server presents another CA's certificate.
  std::unique_ptr<TlsRawClient> ConnectTls() {
    auto client = std::make_unique<TlsRawClient>(tlsPort_, ca_.certificatePath());
    const std::int32_t reply = client->Handshake(kPassword);
    if (reply != 0) throw std::runtime_error("TLS handshake reply " + std::to_string(reply));
    return client;
  }

  // Sends SIGHUP and waits until the service has written its `count`th
  // reload line; returns that line.
  std::string Reload(int count) {
    server_->Signal(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> lines = ReloadLines();
      if (static_cast<int>(lines.size()) >= count) return lines[count - 1];
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("no reload line; stderr: " + server_->StderrText());
  }

 private:
  // Rescans the whole standard error text on every call. A line still missing its newline is not
  // counted, so a half-written line is never returned.
  std::vector<std::string> ReloadLines() const {
    std::vector<std::string> lines;
    std::string text = server_->StderrText();
    std::size_t pos = 0;
    while ((pos = text.find("gravixsrv: reload requested", pos)) != std::string::npos) {
      const std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    return lines;
  }

  // dir_ comes first because ca_ and pair_ are built from it. server_ is declared last, so it is
  // destroyed first, before notify_ and the temporary folder.
  TempDir dir_;
  TestCa ca_;
  IssuedPair pair_;
  int port_;
  int tlsPort_;
  std::string dbPath_;
  std::unique_ptr<NotifySocket> notify_;
  std::unique_ptr<ServerProcess> server_;
};

// The stream of a secure measurement request, computed with the cipher.
std::string SecureStream(const std::string& db, const std::string& sql) {
  // The cipher key comes from the measurement passphrase that the secure request sends after its
  // line.
  Blowfish cipher;
  cipher.GenerateKey(kMeasurePassphrase);
  std::vector<SqlRow> rows = QueryRows(db, sql);
  // Column 5 is stored enciphered, and the reply is expected to carry it deciphered; a null value
  // is deciphered as an empty string.
  for (SqlRow& row : rows) row[5] = cipher.DecryptString(row[5].value_or(""));
  return ExpectedStream(rows, 6);
}

// The reply is a function of the database path, so it is computed from the database as it stands
// when the case runs.
struct RequestCase {
  const char* name;
  std::string line;
  std::string after;  // bytes sent right after the line
  std::function<std::string(const std::string& db)> reply;
};

std::vector<RequestCase> RequestCases() {
  // sql and columns are captured by value, since the returned lambdas outlive this helper's call.
  const auto rows = [](std::string sql, int columns) {
    return [sql, columns](const std::string& db) {
      return ExpectedStream(QueryRows(db, sql), columns);
    };
  };
  // Cases that answer with a bare code expect only Item(c) and nothing after it.
  const auto code = [](std::int32_t c) { return [c](const std::string&) { return Item(c); }; };
  const std::string measureSql =
      "select * from xpmeasure_tbl where experimentid = 'XP0002' and deviceid = 'DEV2' and "
      "primaryorsecondary = 'S';";
  return {
      {"DoneExperiments", "GET DBAPI=EXPERIMENTS_DONE_RECORDS a b c d", "",
       rows("select * from xp_tbl where status = 'done';", 7)},
      {"ExperimentRecord", "GET DBAPI=EXPERIMENT_RECORD ID=XP0001 a b c", "",
       rows("select * from xp_tbl where experimentid = 'XP0001';", 7)},
      {"Measurements", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002 XTRA1=DEV2 XTRA2=S a b", "",
       rows(measureSql, 6)},
      // Many TLS records in one answer.
      {"WholeMeasurementTable", "GET DBAPI=OPENCALL0 TBL=xpmeasure_tbl COUNTFLD=xpmeasureid a b",
       "", rows("select * from xpmeasure_tbl;", 6)},
      {"SecureMeasurements", "GET DBAPI=MEASUREMENT_RECORDS ID=XP0002 XTRA1=DEV2 XTRA2=S PW=YES a",
       Counted(kMeasurePassphrase),
       [measureSql](const std::string& db) { return SecureStream(db, measureSql); }},
      {"Summary", "GET DBAPI=SUMMARY_FIELD ID=XP0001 a b c", "",
       [](const std::string& db) {
         const std::vector<SqlRow> r =
             QueryRows(db, "select summary from xp_tbl where experimentid = 'XP0001';");
         // The summary reply is a zero code followed by the summary as one counted string.
         return Item(0) + Counted(r.at(0).at(0).value_or(""));
       }},
      {"MissingParameters", "GET", "", code(kReplyMissingParameter)},
      {"UnknownKind", "GET DBAPI=OPENCALL5 TBL=x COUNTFLD=y KEY= CONDITION=", "",
       code(kReplyUnknownKind)},
      {"UnknownCommand", "FETCH everything", "", code(kReplyUnknownCommand)},
      {"Put", "PUT DBAPI=UPDATE_STATUS ID=XP0004 XTRA1=checked XTRA2=x", "", code(0)},
      {"PassRight", "PASS ID=XP0001", Counted("Experiment XP0001 password, keep it safe"), code(0)},
      {"PassWrong", "PASS ID=XP0001", Counted("not the password of this experiment!"),
       code(kReplyPasswordMismatch)},
      {"PassEmpty", "PASS ID=XP0001", Counted(""), code(kReplyEmptyText)},
  };
}

// Each request is answered on the plain port and then on the TLS port, and both answers must equal
// the same expected bytes. A PUT therefore runs twice, and both times must reply 0.
TEST(TlsPortTest, RequestCasesGiveTheSameBytesOnBothPorts) {
  TlsService service({});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  // The plain client is kept on the heap like the TLS one, and both live for the whole loop, so
  // every case runs on one connection each.
  std::unique_ptr<RawClient> plain = std::make_unique<RawClient>(service.port());
  ASSERT_EQ(plain->Handshake(kPassword), 0);
  std::unique_ptr<TlsRawClient> tls = service.ConnectTls();
  const std::string sentinelLine = "GET DBAPI=EXPERIMENT_RECORD ID=XP0003 a b c";
  const std::string sentinel = ExpectedStream(
      QueryRows(service.dbPath(), "select * from xp_tbl where experimentid = 'XP0003';"), 7);
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // Computed before either request is sent, from the database state at that moment.
    const std::string expected = c.reply(service.dbPath());
    plain->SendLine(c.line);
    plain->Send(c.after);
    // ReadExact takes exactly the expected size, so any extra bytes stay queued and would corrupt
    // the next read.
    EXPECT_EQ(plain->ReadExact(expected.size()), expected);
    tls->SendLine(c.line);
    tls->Send(c.after);
    EXPECT_EQ(tls->ReadExact(expected.size()), expected);
    // One byte too many or too few would upset the next request.
    tls->SendLine(sentinelLine);
    // The sentinel is checked only on the TLS connection, where answers span many records; ASSERT
    // stops at the first desync.
    ASSERT_EQ(tls->ReadExact(sentinel.size()), sentinel);
  }
}

TEST(TlsPortTest, HandshakeRepliesAndTheStatusLineMatchThePlainPort) {
  TlsService service({});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  TlsRawClient wrong(service.tlsPort(), service.ca().certificatePath());
  // A wrong password gets the same mismatch code as on the plain port, and then the connection is
  // closed.
  EXPECT_EQ(wrong.Handshake("not the password"), kReplyPasswordMismatch);
  EXPECT_TRUE(wrong.WaitClosed());
  EXPECT_NE(service.server().StderrText().find("TLS on port " + std::to_string(service.tlsPort())),
            std::string::npos)
      << service.server().StderrText();
}

TEST(TlsPortTest, AStandardTlsClientCompletesAHandshake) {
  TlsService service({});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  // With -verify_return_error a failed verification makes s_client exit nonzero, and -verify_ip
  // checks the certificate's IP address entry. -brief writes its summary to standard error, which
  // is why err is searched.
  const CommandResult result = RunCommand(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(service.tlsPort()),
       "-CAfile", service.ca().certificatePath(), "-verify_return_error", "-verify_ip", "127.0.0.1",
       "-brief"},
      Within(30s));
  ASSERT_EQ(result.exitCode, 0) << result.Describe();
  EXPECT_NE(result.err.find("Verification: OK"), std::string::npos) << result.Describe();
  // With no version forced, the handshake must settle on TLS 1.3.
  EXPECT_NE(result.err.find("TLSv1.3"), std::string::npos) << result.Describe();

  // TLS 1.1 and older are refused.
  const CommandResult old = RunCommand(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(service.tlsPort()),
       "-CAfile", service.ca().certificatePath(), "-tls1_1", "-brief"},
      Within(30s));
  // -tls1_1 offers only that version, so any success here would mean the server accepts it.
  EXPECT_NE(old.exitCode, 0) << old.Describe();
}

// TLS 1.2 with forward-secret AEAD suites only: a client offering nothing
// but a CBC suite is refused, one offering AES-GCM or ChaCha20-Poly1305 is
// served with it.
TEST(TlsPortTest, Tls12ServesOnlyAeadSuites) {
  TlsService service({});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  // All cases use ECDSA suites, so only the cipher part differs between the refused and the served
  // ones.
  const struct {
    std::string cipher;
    bool served;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-SHA", false},       {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},    {"ECDHE-ECDSA-AES256-SHA384", false},
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const CommandResult result = RunCommand(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(service.tlsPort()),
         "-CAfile", service.ca().certificatePath(), "-verify_return_error", "-tls1_2", "-cipher",
         c.cipher, "-brief"},
        Within(30s));
    // For a refused suite only the nonzero exit is checked.
    if (!c.served) {
      EXPECT_NE(result.exitCode, 0) << result.Describe();
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.Describe();
    EXPECT_NE(result.err.find("Protocol version: TLSv1.2"), std::string::npos) << result.Describe();
    // The suite name printed by s_client must equal the one offered.
    EXPECT_NE(result.err.find("Ciphersuite: " + c.cipher), std::string::npos) << result.Describe();
  }
}

TEST(TlsPortTest, ClientsOnTheWrongPortAreClosedAndLeaveNoThread) {
  TlsService service({});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  const pid_t pid = service.server().pid();
  // The settled thread count before any bad client is the baseline the end of the test compares
  // with.
  const std::optional<int> atRest = SettledThreadCount(pid);
  ASSERT_TRUE(atRest);

  // Three rounds, so that a thread left behind by each bad client would add up above the baseline.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A plain client on the TLS port: its handshake is no TLS record.
    RawClient plainOnTls(service.tlsPort());
    // In one send: the server may close as soon as the first bytes arrive.
    plainOnTls.Send(Counted(kPassword) + Counted("test-client"));
    EXPECT_TRUE(plainOnTls.WaitClosed());
    // A TLS client on the plain port: the server reads its hello as a
    // counted string far too long, and closes.
    EXPECT_THROW(TlsRawClient(service.port(), service.ca().certificatePath(), 10s),
                 std::runtime_error);
    // A peer that goes away in the middle of the TLS handshake.
    RawClient half(service.tlsPort());
    half.Send(std::string("\x16\x03\x01\x00\x05", 5));
    half.Close();
  }
  // WaitForThreadCount gives no value once the process has ended, hence the assertion message.
  const std::optional<int> after = WaitForThreadCount(pid, *atRest);
  ASSERT_TRUE(after) << "gravixsrv ended";
  // Fewer threads than at rest is acceptable; more would mean a bad client left one behind.
  EXPECT_LE(*after, *atRest);
  EXPECT_TRUE(service.server().Running());
  // Both ports still serve.
  std::unique_ptr<TlsRawClient> tls = service.ConnectTls();
  tls->SendLine("GET");
  EXPECT_EQ(tls->ReadInteger(), kReplyMissingParameter);
  RawClient plain(service.port());
  EXPECT_EQ(plain.Handshake(kPassword), 0);
}

TEST(TlsPortTest, AKeyFileOthersMayReadKeepsTheTlsPortOff) {
  // The service runs with this test's effective group, so that is the group it accepts on the key
  // file. A group bit is allowed only with that group, and any bit for other users is refused.
  const gid_t ours = ::getegid();
  const struct {
    mode_t mode;
    gid_t group;
    const char* refusal;  // in the error entry; null when the port opens
  } cases[] = {
      {0600, ours, nullptr},
      {0640, ours, nullptr},
      {0640, ours + 4242, "not the service's group"},
      {0644, ours, "other users"},
      {0604, ours, "other users"},
      {0602, ours, "other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " group " + std::to_string(c.group));
    // Every case sets keyGroup, so chown runs even when the group stays ours; reloadOnHangUp stays
    // false.
    TlsService service({.keyMode = c.mode, .keyGroup = c.group});
    if (c.refusal == nullptr) {
      ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
      EXPECT_NO_THROW(service.ConnectTls());
      continue;
    }
    // The service keeps running without the TLS port, and its error entry names the key file and
    // the reason.
    ASSERT_TRUE(service.server().WaitForEventLog("TLS port stays off"));
    const std::string events = service.server().EventLogText();
    EXPECT_NE(events.find(service.pair().key), std::string::npos) << events;
    EXPECT_NE(events.find(c.refusal), std::string::npos) << events;
    // The TLS port does not listen while the plain port still completes a handshake.
    EXPECT_TRUE(Refuses(service.tlsPort()));
    RawClient plain(service.port());
    EXPECT_EQ(plain.Handshake(kPassword), 0);
  }
}

TEST(TlsPortTest, ReloadTakesANewPairAndKeepsTheOldOneWhenTheNewIsBad) {
  // Reload must be on, because this test sends SIGHUP.
  TlsService service({.keyMode = 0600, .keyGroup = std::nullopt, .reloadOnHangUp = true});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  EXPECT_NO_THROW(service.ConnectTls());
  // This connection is opened before any reload and is used at the end to show that it survives
  // them.
  std::unique_ptr<TlsRawClient> before = service.ConnectTls();

  TestCa other(service.dir().path(), "other-ca");
  const IssuedPair next = other.Issue("next", {"localhost", "127.0.0.1"});
  // Overwrites the files at the paths named in the settings, so a reload finds new content at the
  // same place. chmod runs after copying, so the key mode is the one under test whatever the copy
  // left.
  const auto install = [&](const std::string& certFrom, const std::string& keyFrom,
                           mode_t keyMode) {
    std::filesystem::copy_file(certFrom, service.pair().certificate,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(keyFrom, service.pair().key,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(service.pair().key.c_str(), keyMode), 0);
  };

  // A certificate whose key is another one's: refused, the old pair stays.
  const std::string oldKey = service.dir().path() + "/old.key";
  // The original key is saved to its own file before install overwrites it, so it can be paired
  // with the new certificate.
  std::filesystem::copy_file(service.pair().key, oldKey);
  install(next.certificate, oldKey, 0600);
  // The first reload of this service, so the first reload line.
  std::string line = service.Reload(1);
  EXPECT_NE(line.find("not reloaded"), std::string::npos) << line;
  // The lab CA still verifies the served certificate, so the old pair is still in use.
  EXPECT_NO_THROW(service.ConnectTls());
  // The right pair, but a key others may read: refused too.
  install(next.certificate, next.key, 0644);
  line = service.Reload(2);
  EXPECT_NE(line.find("other users"), std::string::npos) << line;
  EXPECT_NO_THROW(service.ConnectTls());
  EXPECT_NE(service.server().EventLogText().find("TLS certificate not reloaded"),
            std::string::npos);
  // A usable pair: new connections get it, the open one goes on.
  install(next.certificate, next.key, 0600);
  line = service.Reload(3);
  EXPECT_NE(line.find("TLS certificate and key reloaded"), std::string::npos) << line;
  // After a good reload the server presents a certificate from the other CA, so the lab-CA client
  // refuses it and ConnectTls throws.
  EXPECT_THROW(service.ConnectTls(), std::runtime_error);
  TlsRawClient renewed(service.tlsPort(), other.certificatePath());
  EXPECT_EQ(renewed.Handshake(kPassword), 0);
  // The connection from before all reloads still answers requests.
  before->SendLine("GET");
  EXPECT_EQ(before->ReadInteger(), kReplyMissingParameter);
}

// Runs gravix-client with `args` and a clean environment plus `env`.
CommandResult RunGravixClient(const std::vector<std::string>& args, const std::string& home,
                              const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {std::string(GRAVIX_BIN_DIR) + "/gravix-client"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options = Within(60s);
  options.env = {{"PATH", "/usr/bin:/bin"},
                 {"LANG", "C.UTF-8"},
                 {"HOME", home},
                 {"GRAVIX_PASSWORD", kPassword}};
  for (const auto& [name, value] : env) options.env[name] = value;
  return RunCommand(argv, options);
}

TEST(TlsClientTest, GravixClientTrustsOnlyAValidCertificateForItsHost) {
  TlsService service({.keyMode = 0600, .keyGroup = std::nullopt, .reloadOnHangUp = true});
  ASSERT_TRUE(service.TlsListening()) << service.server().StderrText();
  const std::string home = service.dir().path();
  const std::string tls = std::to_string(service.tlsPort());
  const std::string plain = std::to_string(service.port());
  const std::string ca = service.ca().certificatePath();
  TestCa other(home, "other-ca");

  // The plain port's output is the reference every successful TLS run must print byte for byte.
  const CommandResult reference =
      RunGravixClient({"--port", plain, "--format", "csv", "experiment", "XP0002"}, home);
  ASSERT_EQ(reference.exitCode, 0) << reference.Describe();

  struct ClientCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    const char* error;  // in the one line on standard error; null for success
  };
  // As these cases expect, --cacert alone or GRAVIX_TLS=1 turns TLS on, and a client with neither
  // speaks plain. Exit code 3 marks a connection or certificate failure, and 2 a bad GRAVIX_TLS
  // value.
  const std::vector<ClientCase> cases = {
      {"TrustedCa", {"--tls", "--cacert", ca, "--port", tls}, {}, 0, nullptr},
      {"CacertAlone", {"--cacert", ca, "--port", tls}, {}, 0, nullptr},
      {"EnvironmentWithCacert", {"--cacert", ca, "--port", tls}, {{"GRAVIX_TLS", "1"}}, 0, nullptr},
      {"NamedHost",
       {"--tls", "--cacert", ca, "--host", "localhost", "--port", tls},
       {},
       0,
       nullptr},
      {"SystemStoreDoesNotKnowTheLabCa",
       {"--port", tls},
       {{"GRAVIX_TLS", "1"}},
       3,
       "certificate was refused"},
      {"OtherCa",
       {"--tls", "--cacert", other.certificatePath(), "--port", tls},
       {},
       3,
       "certificate was refused"},
      {"MissingCaFile",
       {"--tls", "--cacert", home + "/none.crt", "--port", tls},
       {},
       3,
       "none.crt"},
      {"PlainClientOnTlsPort", {"--port", tls}, {}, 3, "closed"},
      {"TlsClientOnPlainPort", {"--cacert", ca, "--port", plain}, {}, 3, "TLS handshake failed"},
      {"BadEnvironmentValue", {"--port", tls}, {{"GRAVIX_TLS", "yes"}}, 2, "GRAVIX_TLS"},
  };
  const auto check = [&](const ClientCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Every case asks the same question as the reference, with a 20-second client timeout.
    for (const char* a : {"--timeout", "20", "--format", "csv", "experiment", "XP0002"}) {
      args.push_back(a);
    }
    const CommandResult result = RunGravixClient(args, home, c.env);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.Describe();
    if (c.error == nullptr) {
      EXPECT_EQ(result.out, reference.out);
      return;
    }
    // A failure prints nothing on standard output and exactly one newline-terminated line on
    // standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.Describe();
    // One clear line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.Describe();
  };
  for (const ClientCase& c : cases) check(c);

  // Certificates the lab CA signed but that do not fit: installed by reload.
  const struct {
    const char* name;
    IssuedPair pair;
    const char* error;
  } unfit[] = {
      {"Expired",
       service.ca().Issue("expired", {"localhost", "127.0.0.1"}, -std::chrono::hours(48),
                          -std::chrono::hours(24)),
       "certificate has expired"},
      {"NotYetValid",
       service.ca().Issue("future", {"localhost", "127.0.0.1"}, std::chrono::hours(24),
                          std::chrono::hours(48)),
       "certificate is not yet valid"},
      {"OtherName", service.ca().Issue("elsewhere", {"lab.example"}), "mismatch"},
  };
  // This service has not reloaded before, so the count starts at zero and each pair's reload is
  // the next line.
  int reloads = 0;
  for (const auto& u : unfit) {
    SCOPED_TRACE(u.name);
    std::filesystem::copy_file(u.pair.certificate, service.pair().certificate,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(u.pair.key, service.pair().key,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string line = service.Reload(++reloads);
    ASSERT_NE(line.find("reloaded"), std::string::npos) << line;
    // Only --cacert with the trusted CA is given, so the refusal must come from the certificate's
    // dates or name, which the error names.
    check({u.name, {"--cacert", ca, "--port", tls}, {}, 3, u.error});
  }
}

}  // namespace
}  // namespace gravix::test
