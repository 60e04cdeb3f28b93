// Secrets on their way through the running gravixsrv: passwords and
// passphrases that clients send, right or wrong, and the ones the service
// holds must never reach the event log; the debug log, which may hold
// decrypted values, must be readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/passphrases.h"
#include "tests/support/dbpeek.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"

namespace gravix::test {
namespace {

constexpr char kServerPassword[] = "Srv-Secret-7f3a";

// Sets the process's file creation mask for its lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FindFreePort();
    MakeLabDatabase(dir_.path(),
                    {"--port", std::to_string(port_), "--password", kServerPassword, "--debug"});
    db_ = dir_.path() + "/Vennor.sqb";
    id_ = PeekValue(db_, "select experimentid from xppw_tbl order by experimentid limit 1").value();
    experimentPassword_ = ExperimentPassword(db_, id_);
    // With no mask at all, only the mode the server asks for protects its
    // files.
    ScopedUmask open(0);
    server_ = std::make_unique<ServerProcess>(dir_.path(), port_);
  }

  TempDir dir_;
  int port_ = 0;
  std::string db_;
  std::string id_;
  std::string experimentPassword_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(SecurityTest, NoPasswordOrPassphraseReachesTheEventLog) {
  const std::string wrongServerPassword = "Guess-Handshake-0001";
  const std::string wrongExperimentPassword = "Guess-Experiment-Password-0002-abcdef";
  const std::string unknownExperimentPassword = "Guess-Unknown-Experiment-0003-abcdefgh";
  const std::string strayPassword = "Guess-Stray-Counted-String-0004-abcdef";
  const std::string measurePassphrase = "Guess-Measure-Passphrase-0005";

  {
    RawClient refused(port_);
    EXPECT_EQ(refused.Handshake(wrongServerPassword), -102);
  }
  RawClient client(port_);
  ASSERT_EQ(client.Handshake(kServerPassword), 0);

  client.SendLine("PASS ID=" + id_);
  client.SendCountedString(experimentPassword_);
  EXPECT_EQ(client.ReadInteger(), 0);
  client.SendLine("PASS ID=" + id_);
  client.SendCountedString(wrongExperimentPassword);
  EXPECT_EQ(client.ReadInteger(), -102);
  client.SendLine("PASS ID=NOSUCHEXPERIMENT");
  client.SendCountedString(unknownExperimentPassword);
  EXPECT_EQ(client.ReadInteger(), -204);
  // Without ID the counted string is not read: its bytes arrive as a line
  // that names no command.
  client.SendLine("PASS");
  client.SendCountedString(strayPassword + "\n");
  EXPECT_EQ(client.ReadInteger(), -203);
  EXPECT_EQ(client.ReadInteger(), -103);
  // A wrong measurement passphrase decrypts to garbage or fails; either way
  // the passphrase stays out of the log.
  client.SendLine("GET PW=YES DBAPI=MEASUREMENT_RECORDS ID=" + id_ + " XTRA1=DEV1 XTRA2=P X=");
  client.SendCountedString(measurePassphrase);
  client.Close();

  RawClient oversized(port_);
  oversized.SendInteger(2000000);
  oversized.Send(wrongServerPassword);
  EXPECT_TRUE(oversized.WaitClosed());

  // The log holds the refusals, so it is the live one...
  // (each entry is written after its answer, by its connection's thread).
  ASSERT_TRUE(server_->WaitForEventLog("-103"));
  ASSERT_TRUE(server_->WaitForEventLog("TCP Exception: "));
  EXPECT_TRUE(server_->WaitForEventLog("-102")) << server_->EventLogText();
  const std::string events = server_->EventLogText();
  // ...and none of the secrets.
  const std::vector<std::string> secrets = {
      kServerPassword,
      wrongServerPassword,
      experimentPassword_,
      wrongExperimentPassword,
      unknownExperimentPassword,
      strayPassword,
      measurePassphrase,
      std::string(kDefaultMeasurePassphrase),
      std::string(kSettingsPassphrase),
      JoinExperimentPassphrase(),
  };
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(events.find(secret), std::string::npos) << events;
  }
}

TEST_F(SecurityTest, DebugLogIsCreatedForItsOwnerOnly) {
  const std::string debugFile = dir_.path() + "/GravixDebug.txt";
  {
    RawClient client(port_);
    ASSERT_EQ(client.Handshake(kServerPassword), 0);
  }
  // The handshake's debug lines create the file.
  ASSERT_FALSE(server_->DebugLogText().empty());
  struct stat st {};
  ASSERT_EQ(::stat(debugFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);
}

}  // namespace
}  // namespace gravix::test
