/*
 * Builds a throwaway PKI with OpenSSL for TLS tests. TestCa creates a self-signed P-256 CA
 * certificate and writes it as PEM. Issue then signs server certificates for fresh keys with the
 * CA's key and writes each certificate and private key into the same folder. OpenSSL failures
 * become std::runtime_error through Failure, which adds the oldest queued library error text.
 */
#include "tests/support/testpki.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace gravix::test {
namespace {

// Clears the rest of the error queue, so the next failure reports its own error rather than an old
// one.
std::runtime_error Failure(const std::string& what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return std::runtime_error(what + ": " + text);
}

bool IsAddress(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos;
}

// The context gives the extension code both issuer and subject; authorityKeyIdentifier takes its
// value from the issuer. For the CA, issuer and subject are the same certificate.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw Failure("certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, its validity set, not signed.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, std::chrono::seconds notBefore,
                     std::chrono::seconds notAfter) {
  X509* cert = X509_new();
  if (cert == nullptr) throw Failure("X509_new");
  // Version value 2 means X.509 v3, which is needed for extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the random 128-bit serial positive when it is encoded as an ASN.1
  // INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Both bounds are offsets in seconds from now. The CA uses -1 hour to +365 days, so small clock
  // differences do not make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(notAfter.count()));
  X509_NAME* name = X509_get_subject_name(cert);
  // A length of -1 makes OpenSSL take the string up to its terminating zero.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_pubkey(cert, key);
  return cert;
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw Failure("EC key generation");
  return key;
}

// fchmod applies mode exactly, even where the umask would narrow it or the file already existed
// with other permissions. The callback must return 1, as the PEM writers do on success.
void WriteFile(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ::fchmod(fd, mode);
  FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    throw std::runtime_error("cannot open " + path);
  }
  const int ok = write(file);
  // fclose also closes fd. A failure either to write or to flush is reported as one error.
  if (std::fclose(file) != 0 || ok != 1) throw Failure("cannot write " + path);
}

}  // namespace

void TestCa::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }
void TestCa::CertFree::operator()(x509_st* cert) const { X509_free(cert); }

TestCa::TestCa(std::string dir, std::string name)
    : dir_(std::move(dir)), certificatePath_(dir_ + "/" + name + ".crt"), key_(NewKey()) {
  cert_.reset(
      NewCertificate(key_.get(), name, std::chrono::hours(-1), std::chrono::hours(24 * 365)));
  // Issuer name equals subject name, which makes the certificate self-signed.
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  // The CA's subject key identifier added here is what issued certificates' authorityKeyIdentifier
  // refers to.
  AddExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  // Signing comes after every extension, because the signature covers them.
  if (X509_sign(cert_.get(), key_.get(), EVP_sha256()) == 0) throw Failure("signing the CA");
  WriteFile(certificatePath_, 0644, [&](FILE* f) { return PEM_write_X509(f, cert_.get()); });
}

TestCa::~TestCa() = default;

// The common name is the first entry of names, or the file stem when names is empty; in that case
// no subjectAltName is added.
IssuedPair TestCa::Issue(const std::string& file, const std::vector<std::string>& names,
                         std::chrono::seconds notBefore, std::chrono::seconds notAfter) const {
  std::unique_ptr<EVP_PKEY, KeyFree> key(NewKey());
  std::unique_ptr<X509, CertFree> cert(
      NewCertificate(key.get(), names.empty() ? file : names.front(), notBefore, notAfter));
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  AddExtension(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  // "keyid:always" requires the issuer to have a subject key identifier, which the CA constructor
  // adds.
  AddExtension(cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) {
    std::string alt;
    for (const std::string& n : names) {
      if (!alt.empty()) alt += ",";
      alt += (IsAddress(n) ? "IP:" : "DNS:") + n;
    }
    AddExtension(cert.get(), cert_.get(), NID_subject_alt_name, alt);
  }
  // The certificate is signed with the CA's key, not with its own.
  if (X509_sign(cert.get(), key_.get(), EVP_sha256()) == 0) throw Failure("signing " + file);
  IssuedPair pair{dir_ + "/" + file + ".crt", dir_ + "/" + file + ".key"};
  WriteFile(pair.certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  // The key file gets mode 0600 and is written without encryption, since no cipher or passphrase
  // is given.
  WriteFile(pair.key, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return pair;
}

}  // namespace gravix::test
