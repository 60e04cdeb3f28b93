// A certificate's expiry with OpenSSL.
#include "server/certificateexpiry.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace gravix {

std::optional<std::chrono::system_clock::time_point> CertificateExpiry(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                       &std::fclose);
  if (!file) return std::nullopt;
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                              &X509_free);
  if (!cert) {
    // Leaves nothing in this thread's error queue for a later TLS call.
    ERR_clear_error();
    return std::nullopt;
  }
  std::tm notAfter{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &notAfter) != 1) return std::nullopt;
  // ASN1_TIME_to_tm fills the fields in UTC.
  return std::chrono::system_clock::from_time_t(timegm(&notAfter));
}

}  // namespace gravix
