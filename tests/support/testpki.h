// A small certificate authority for TLS tests, made with OpenSSL in a test's
// folder: a CA certificate, and server certificates it signs for chosen
// names and validity periods. Keys are P-256 and are written with mode 0600.
// Failures throw std::runtime_error. Not shared between threads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_st;

namespace gravix::test {

// The files of one issued certificate.
struct IssuedPair {
  std::string certificate;  // PEM: the server's certificate
  std::string key;          // PEM: its private key, mode 0600
};

class TestCa {
 public:
  // Makes the CA's key and self-signed certificate with common name `name`
  // and writes the certificate to `dir`/`name`.crt.
  TestCa(std::string dir, std::string name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificatePath() const { return certificatePath_; }

  // Issues a server certificate for `names` (host names, or IPv4 addresses
  // in dotted form), valid from now + `notBefore` to now + `notAfter`, and
  // writes `dir`/`file`.crt and `dir`/`file`.key.
  IssuedPair Issue(const std::string& file, const std::vector<std::string>& names,
                   std::chrono::seconds notBefore = std::chrono::hours(-1),
                   std::chrono::seconds notAfter = std::chrono::hours(24 * 30)) const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };
  struct CertFree {
    void operator()(x509_st* cert) const;
  };
  std::string dir_;
  std::string certificatePath_;
  std::unique_ptr<evp_pkey_st, KeyFree> key_;
  std::unique_ptr<x509_st, CertFree> cert_;
};

}  // namespace gravix::test
