// The server's TLS context: the key file's access check, and which
// certificate and key pairs it takes at creation and on reload.
#include "platform/net/tlscontext.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tempdir.h"
#include "tests/support/testpki.h"

namespace gravix {
namespace {

// Only the permission bits are judged: the group read bit is allowed just when the file's group is
// the service's, any bit for other users is a fault, and with no group bits set the group is not
// checked. For 0640 with group 0, the group may read but is not 117, so the message must name the
// group fault and the path.
TEST(KeyFileAccessFaultTest, OnlyTheOwnerAndTheServicesGroupMayRead) {
  const gid_t service = 117;
  const struct {
    mode_t mode;
    gid_t group;
    const char* fault;  // part of the fault; null when the file may be used
  } cases[] = {
      {0400, service, nullptr},
      {0600, service, nullptr},
      {0600, 0, nullptr},  // no group access: any group will do
      {0640, service, nullptr},
      {0660, service, nullptr},
      {0640, 0, "not the service's group"},
      {0620, 4, "not the service's group"},
      {0604, service, "other users"},
      {0644, service, "other users"},
      {0601, service, "other users"},
      {0602, service, "other users"},
      {0100600, service, nullptr},  // the file type bits do not matter
  };
  for (const auto& c : cases) {
    // std::to_string prints the mode in decimal, so 0640 shows as 416 in the trace.
    SCOPED_TRACE(std::to_string(c.mode) + " group " + std::to_string(c.group));
    const std::optional<std::string> fault =
        KeyFileAccessFault("/etc/gravix/tls/server.key", c.mode, c.group, service);
    if (c.fault == nullptr) {
      // The streamed text is built only when the expectation fails, which is when fault holds a
      // value, so the dereference never sees an empty optional.
      EXPECT_FALSE(fault) << *fault;
      continue;
    }
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    EXPECT_NE(fault->find("/etc/gravix/tls/server.key"), std::string::npos) << *fault;
  }
}

// A file name to issue a pair under and how long its certificate is to be valid.
struct IssuedPairSpan {
  const char* file;
  std::chrono::hours validFor;
};

// Each test gets its own temporary folder, a test CA in it and two pairs from that CA for
// localhost; members are built in declaration order, so dir_ exists before ca_ uses its path, and
// ca_ before it issues good_ and other_.
class TlsServerContextTest : public ::testing::Test {
 protected:
  TlsServerContextTest()
      : ca_(dir_.path(), "ca"),
        good_(ca_.Issue("good", {"localhost"})),
        other_(ca_.Issue("other", {"localhost"})) {}

  // The unnamed ofstream is flushed and closed at the end of its statement, before chmod runs. The
  // 0600 default passes the key access check, so a key written here can fail only on its content.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  test::TempDir dir_;
  test::TestCa ca_;
  test::IssuedPair good_;
  test::IssuedPair other_;
};

TEST_F(TlsServerContextTest, CreationTakesOnlyAUsablePair) {
  const std::string looseKey = dir_.path() + "/loose.key";
  // A copy of the good key with mode 0644: it matches the certificate, so only the access check
  // can refuse it.
  std::filesystem::copy_file(good_.key, looseKey);
  ::chmod(looseKey.c_str(), 0644);
  const struct {
    const char* name;
    std::string certificate;
    std::string key;
    // A substring the error must contain; for files that do not exist it is the file name.
    const char* error;  // null: the pair is taken
  } cases[] = {
      {"Matching", good_.certificate, good_.key, nullptr},
      {"KeyOfAnotherCertificate", good_.certificate, other_.key, "does not belong"},
      {"MissingCertificate", dir_.path() + "/none.crt", good_.key, "none.crt"},
      {"MissingKey", good_.certificate, dir_.path() + "/none.key", "none.key"},
      {"CertificateNotPem", Write("junk.crt", "not a certificate\n", 0644), good_.key,
       "not usable"},
      {"KeyNotPem", good_.certificate, Write("junk.key", "not a key\n"), "no usable private key"},
      {"KeyOthersMayRead", good_.certificate, looseKey, "other users"},
      {"KeyIsAFolder", good_.certificate, dir_.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<TlsServerContext> context =
        TlsServerContext::Create("gravix", c.certificate, c.key, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(context) << error;
      continue;
    }
    EXPECT_FALSE(context);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Every error, whatever its cause, must stay on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The session id context is the program's; OpenSSL takes 1 to 32 bytes.
TEST_F(TlsServerContextTest, TheSessionContextPassedInMustFit) {
  const struct {
    std::string context;
    bool usable;
  } cases[] = {
      {"gravix", true},
      {std::string(32, 'x'), true},
      {"", false},
      {std::string(33, 'x'), false},
  };
  for (const auto& c : cases) {
    // Traced by length: 6 and 32 fit, while 0 and 33 fall just outside the 1 to 32 range.
    SCOPED_TRACE(c.context.size());
    std::string error;
    const std::unique_ptr<TlsServerContext> context =
        TlsServerContext::Create(c.context, good_.certificate, good_.key, error);
    EXPECT_EQ(context != nullptr, c.usable) << error;
    if (!c.usable) {
      EXPECT_NE(error.find("session context"), std::string::npos) << error;
    }
  }
}

// Reload reports a refusal through its result and error; the test checks that a refused pair
// leaves the context still able to serve, and that a matching new pair is then taken.
TEST_F(TlsServerContextTest, AFailedReloadKeepsServingAndAGoodOneSwitches) {
  std::string error;
  std::unique_ptr<TlsServerContext> context =
      TlsServerContext::Create("gravix", good_.certificate, good_.key, error);
  ASSERT_TRUE(context) << error;
  EXPECT_FALSE(context->Reload(good_.certificate, other_.key, error));
  EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
  // A connected pair of local sockets gives NewTransport a real descriptor; no handshake is run,
  // only the creation of a transport.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // A connection still gets a transport after the refused reload.
  EXPECT_NE(context->NewTransport(fds[0]), nullptr);
  // Cleared so a message shown for the next reload is that reload's own, not the earlier
  // refusal's.
  error.clear();
  EXPECT_TRUE(context->Reload(other_.certificate, other_.key, error)) << error;
  EXPECT_NE(context->NewTransport(fds[0]), nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

// The expiry reported is the certificate's own, read back after each reload:
// the old one after a refused reload, the new one after a good one.
TEST_F(TlsServerContextTest, CertificateNotAfterFollowsThePairInUse) {
  using std::chrono::hours;
  // Seconds since the epoch of now plus validFor; ten days gives now plus 864000 s. The 60 s
  // tolerance covers the time from issuing to reading back.
  const auto Expected = [](hours validFor) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               (std::chrono::system_clock::now() + validFor).time_since_epoch())
        .count();
  };
  const IssuedPairSpan spans[] = {{"ten-days", hours(24 * 10)}, {"four-years", hours(24 * 1461)}};
  std::string error;
  std::unique_ptr<TlsServerContext> context;
  for (const IssuedPairSpan& span : spans) {
    SCOPED_TRACE(span.file);
    const test::IssuedPair pair = ca_.Issue(span.file, {"localhost"}, hours(-1), span.validFor);
    const std::int64_t expected = Expected(span.validFor);
    // The first span creates the context and the second reloads it, so the read-back is checked
    // after creation and after a good reload.
    if (!context) {
      context = TlsServerContext::Create("gravix", pair.certificate, pair.key, error);
      ASSERT_TRUE(context) << error;
    } else {
      ASSERT_TRUE(context->Reload(pair.certificate, pair.key, error)) << error;
    }
    const std::optional<std::int64_t> notAfter = context->CertificateNotAfter();
    ASSERT_TRUE(notAfter);
    EXPECT_NEAR(static_cast<double>(*notAfter), static_cast<double>(expected), 60);
    // A refused pair leaves the expiry of the one in use.
    EXPECT_FALSE(context->Reload(good_.certificate, other_.key, error));
    EXPECT_EQ(context->CertificateNotAfter(), notAfter);
  }
}

}  // namespace
}  // namespace gravix
