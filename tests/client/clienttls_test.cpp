// The client library inside TLS against the real gravixsrv's TLS port:
// requests answer as on the plain port, a shared ClientTls resumes its
// session on the next connection, and a certificate it must not trust ends
// the connection before anything of the protocol is sent.
#include "client/clienttls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/clienterror.h"
#include "tests/support/labdb.h"
#include "tests/support/rawclient.h"
#include "tests/support/serverprocess.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpki.h"

namespace gravix::test {
namespace {

class TlsLabServer {
 public:
  TlsLabServer() : ca_(dir_.path(), "lab-ca"), port_(FindFreePort()), tlsPort_(FindFreePort()) {
    const IssuedPair pair = ca_.Issue("server", {"localhost", "127.0.0.1"});
    const std::string config = dir_.path() + "/tls.conf";
    std::ofstream(config) << "[tls]\nport = " << tlsPort_ << "\ncertificate = " << pair.certificate
                          << "\nkey = " << pair.key << "\n";
    MakeLabDatabase(dir_.path(), {"--port", std::to_string(port_), "--experiments", "6",
                                  "--measurements", "24"});
    ServerOptions options = DefaultOptions(dir_.path(), port_);
    options.env["GRAVIX_CONFIG"] = config;
    server_ = std::make_unique<ServerProcess>(options);
    // The TLS port opens right after the plain one the start waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      try {
        RawClient probe(tlsPort_);
        break;
      } catch (const std::exception& e) {
        if (std::chrono::steady_clock::now() > deadline) {
          throw std::runtime_error(std::string(e.what()) +
                                   "; the server's event log: " + server_->EventLogText());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  ClientOptions Options(std::shared_ptr<ClientTls> tls, std::string host = "127.0.0.1") const {
    ClientOptions options;
    options.host = std::move(host);
    options.port = static_cast<std::uint16_t>(tls ? tlsPort_ : port_);
    options.connect_timeout = std::chrono::seconds(30);
    options.tls = std::move(tls);
    return options;
  }

  TempDir& dir() { return dir_; }
  const TestCa& ca() const { return ca_; }

 private:
  TempDir dir_;
  TestCa ca_;
  int port_;
  int tlsPort_;
  std::unique_ptr<ServerProcess> server_;
};

TEST(ClientTlsTest, RequestsAnswerAsOnThePlainPortAndSessionsResume) {
  TlsLabServer lab;
  const std::shared_ptr<ClientTls> tls = ClientTls::Create(lab.ca().certificatePath());
  Client plain(lab.Options(nullptr));
  plain.Handshake("ravenbox", "client-test");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Client secure(lab.Options(tls));
    secure.Handshake("ravenbox", "client-test");
    EXPECT_EQ(secure.Experiment("XP0002").rows, plain.Experiment("XP0002").rows);
    EXPECT_EQ(secure.DoneExperiments().rows, plain.DoneExperiments().rows);
    EXPECT_EQ(secure.Summary("XP0001"), plain.Summary("XP0001"));
    EXPECT_THROW(secure.Pass("XP0001", "not the password of this experiment!"), ReplyError);
    // The connection stays usable after a negative reply.
    EXPECT_NO_THROW(secure.Pass("XP0001", "Experiment XP0001 password, keep it safe"));
  }
  // The first connection made the session, the next two resumed it.
  EXPECT_EQ(tls->ResumedHandshakes(), 2);
  // A session is kept per host: another name makes a full handshake.
  Client other(lab.Options(tls, "localhost"));
  EXPECT_EQ(tls->ResumedHandshakes(), 2);
}

TEST(ClientTlsTest, AnUntrustedServerGetsNoPassword) {
  TlsLabServer lab;
  TestCa stranger(lab.dir().path(), "stranger-ca");
  const std::shared_ptr<ClientTls> tls = ClientTls::Create(stranger.certificatePath());
  try {
    Client client(lab.Options(tls));
    ADD_FAILURE() << "connected to a server whose certificate no trusted CA signed";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate was refused"), std::string::npos) << e.what();
  }
  EXPECT_THROW(ClientTls::Create(lab.dir().path() + "/missing.crt"), TransportError);
}

}  // namespace
}  // namespace gravix::test
