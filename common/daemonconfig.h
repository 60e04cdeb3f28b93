// The daemon's own settings file: optional features of the server that live
// outside the lab database (an encrypted port, a metrics endpoint). The file
// is INI style, every key is optional and it is read once, at start; a
// missing file leaves every feature off. Plain functions, no shared state:
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gravix {

inline constexpr const char* kDefaultDaemonConfigPath = "/etc/gravix/gravix.conf";
// The variable that names another settings file.
inline constexpr const char* kDaemonConfigVariable = "GRAVIX_CONFIG";

// [server]: the protocol port (its number lives in the lab database).
struct ServerConfig {
  // The numeric addresses to listen on, without brackets ("127.0.0.1",
  // "::1"); empty: every IPv4 and every IPv6 address.
  std::vector<std::string> listen;
};

// [tls]: a second listener speaking the protocol inside TLS.
struct TlsConfig {
  std::uint16_t port = 0;
  std::string certificate;
  std::string key;
  // As ServerConfig::listen, for the TLS port.
  std::vector<std::string> listen;
};

// [metrics]: the address of the metrics and health endpoint.
struct MetricsConfig {
  std::string host;
  std::uint16_t port = 0;
};

// A feature is set only when its section is present and every value in it
// is usable; a listen key that is not usable falls back to every address
// and leaves its section on.
struct DaemonConfig {
  ServerConfig server;
  std::optional<TlsConfig> tls;
  std::optional<MetricsConfig> metrics;
};

// Path: GRAVIX_CONFIG when set and not empty, else "/etc/gravix/gravix.conf".
std::string DaemonConfigPath();

// Reads the file; a missing file gives an empty config. Every fault is
// appended to `faults` as "<file>:<line>: <reason>", and the section it
// concerns is left unset; the other sections are still read. A file that
// exists but cannot be read is one fault (line 0) and gives an empty config.
// Never throws except std::bad_alloc.
DaemonConfig LoadDaemonConfig(const std::string& path, std::vector<std::string>& faults);

}  // namespace gravix
