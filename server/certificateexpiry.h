// When a TLS certificate expires, read from its PEM file. Safe from any
// thread; opens the file and closes it before returning.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gravix {

// The end of the validity ("not after") of the first certificate in the PEM
// file at `path`: the server's own in a chain file. Nothing when the file
// cannot be read or holds no certificate.
std::optional<std::chrono::system_clock::time_point> CertificateExpiry(const std::string& path);

}  // namespace gravix
