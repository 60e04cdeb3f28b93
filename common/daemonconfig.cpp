// The daemon settings file: which keys each section takes and what makes a
// value usable.
#include "common/daemonconfig.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/inifile.h"
#include "platform/net/netaddress.h"

namespace gravix {
namespace {

// A decimal port number 1-65535, digits only.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // Five digits at most keeps the value from overflowing. Leading zeros pass, so "08080" reads as
  // 8080, while "65536" fails the range test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// The "." allows IPv4 written inside an IPv6 address; only the characters are checked, not the
// address form.
bool IsIpv6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

// "host:port" or "[ipv6]:port"; the host is kept without brackets. Returns
// the reason when the text is not usable.
std::optional<std::string> ParseListen(std::string_view text, MetricsConfig& out) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The closing bracket must be followed directly by ":" and at least one more character, so
    // "[::1]" and "[::1]:" are both refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "listen: \"" + std::string(text) + "\" is not \"[address]:port\"";
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    for (char c : host) {
      if (!IsIpv6Char(c)) return "listen: \"" + std::string(host) + "\" is not an IPv6 address";
    }
  } else {
    // The last colon splits host from port. A host still holding a colon is therefore an
    // unbracketed IPv6 address, which is refused below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return "listen: \"" + std::string(text) + "\" is not \"host:port\"";
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return "listen: an IPv6 address needs brackets, as in \"[::1]:9427\"";
    }
    for (char c : host) {
      if (!IsHostNameChar(c)) return "listen: \"" + std::string(host) + "\" is not a host name";
    }
  }
  // Catches ":9427" and "[]:9427".
  if (host.empty()) {
    return "listen: the host is missing (0.0.0.0 listens on every IPv4 address)";
  }
  const std::optional<std::uint16_t> number = ParsePort(port);
  if (!number) return "listen: \"" + std::string(port) + "\" is not a port number (1-65535)";
  // `out` is written only once host and port are both good, so a refused value leaves it
  // unchanged.
  out.host = std::string(host);
  out.port = *number;
  return std::nullopt;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "ADDRESS[, ADDRESS...]" of numeric IPv4 or IPv6 addresses (brackets
// allowed), or "*" alone for every address, which gives the empty list.
// Returns the reason when the text is not usable.
std::optional<std::string> ParseListenList(std::string_view text, std::vector<std::string>& out) {
  // Addresses are collected locally and copied to `out` only on success, so a refused list leaves
  // `out` as it was.
  std::vector<std::string> addresses;
  bool all = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        TrimBlanks(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // An empty value, a doubled comma or a trailing comma all give an empty item here.
    if (item.empty()) return "listen: an address is missing in \"" + std::string(text) + "\"";
    if (item == "*") {
      all = true;
    } else {
      const std::string address(StripBrackets(item));
      if (!IsNumericAddress(address)) {
        return "listen: \"" + std::string(item) + "\" is not an IPv4 or IPv6 address";
      }
      // Duplicates are compared after the brackets are stripped, so "[::1]" and "::1" count as the
      // same address.
      if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
        return "listen: \"" + std::string(item) + "\" is given twice";
      }
      addresses.push_back(address);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (all && !addresses.empty()) {
    return "listen: \"*\" (every address) cannot stand beside other addresses";
  }
  // "*" alone gives the empty list, which stands for every address.
  out = std::move(addresses);
  return std::nullopt;
}

// The fault of a listen key that is not usable: its reason and the
// fallback.
std::string ListenFault(std::string_view section, const std::string& reason) {
  return "[" + std::string(section) + "] " + reason + "; listening on every address instead";
}

// Collects faults together with their line numbers while the sections are read, so that they can
// be reported at the end in file order.
class SectionReader {
 public:
  void Fault(int line, std::string reason) { faults_.emplace_back(line, std::move(reason)); }

  // Appends the faults in line order as "<path>:<line>: <reason>".
  void Report(const std::string& path, std::vector<std::string>& out) {
    // A stable sort keeps several faults on one line in the order they were added, with the
    // reader's own faults first.
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [line, reason] : faults_) {
      out.push_back(path + ":" + std::to_string(line) + ": " + reason);
    }
  }

  // Reads [tls]; nothing when a key is unknown or missing or a value unusable.
  std::optional<TlsConfig> Tls(const IniSection& section) {
    TlsConfig tls;
    bool ok = true;
    for (const IniValue& v : section.values) {
      if (v.key == "port") {
        const std::optional<std::uint16_t> port = ParsePort(v.value);
        if (!port) {
          Fault(v.line, "[tls] port: \"" + v.value + "\" is not a port number (1-65535)");
          ok = false;
        } else {
          tls.port = *port;
        }
      } else if (v.key == "listen") {
        // A bad listen value is reported but does not make the section unusable. Clearing drops
        // any list kept from an earlier listen line, so the fallback is every address.
        if (std::optional<std::string> reason = ParseListenList(v.value, tls.listen)) {
          Fault(v.line, ListenFault("tls", *reason));
          tls.listen.clear();
        }
      } else if (v.key == "certificate" || v.key == "key") {
        // Only a leading "/" is checked; the file itself is not looked at here.
        if (v.value.empty() || v.value.front() != '/') {
          Fault(v.line, "[tls] " + v.key + ": \"" + v.value + "\" is not an absolute file name");
          ok = false;
        } else {
          (v.key == "key" ? tls.key : tls.certificate) = v.value;
        }
      } else {
        Fault(v.line, "[tls] has no key \"" + v.key + "\" (port, certificate, key, listen)");
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    // ParsePort never yields 0, so a zero port is still the value the struct started with, meaning
    // no good port line was read.
    if (tls.port == 0 || tls.certificate.empty() || tls.key.empty()) {
      Fault(section.line, "[tls] needs port, certificate and key; the TLS port stays off");
      return std::nullopt;
    }
    return tls;
  }

  // Reads [server]; a listen key that is not usable, or any other key, is
  // reported and leaves every address.
  ServerConfig Server(const IniSection& section) {
    // Never fails: unknown keys are reported and skipped, and the result still comes back.
    ServerConfig server;
    for (const IniValue& v : section.values) {
      if (v.key == "listen") {
        if (std::optional<std::string> reason = ParseListenList(v.value, server.listen)) {
          Fault(v.line, ListenFault("server", *reason));
          server.listen.clear();
        }
      } else {
        Fault(v.line, "[server] has no key \"" + v.key + "\" (listen)");
      }
    }
    return server;
  }

  // Reads [metrics]; nothing when a key is unknown or missing or a value
  // unusable.
  std::optional<MetricsConfig> Metrics(const IniSection& section) {
    MetricsConfig metrics;
    bool ok = true;
    for (const IniValue& v : section.values) {
      if (v.key == "listen") {
        if (std::optional<std::string> reason = ParseListen(v.value, metrics)) {
          Fault(v.line, "[metrics] " + *reason);
          ok = false;
        }
      } else {
        Fault(v.line, "[metrics] has no key \"" + v.key + "\" (listen)");
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    // A zero port means no listen line was accepted, since ParseListen sets the port only on
    // success.
    if (metrics.port == 0) {
      Fault(section.line, "[metrics] needs listen; the metrics endpoint stays off");
      return std::nullopt;
    }
    return metrics;
  }

 private:
  std::vector<std::pair<int, std::string>> faults_;
};

}  // namespace

std::string DaemonConfigPath() {
  const char* path = std::getenv(kDaemonConfigVariable);
  // An unset or empty variable both give the default path.
  return path != nullptr && *path != '\0' ? std::string(path) : kDefaultDaemonConfigPath;
}

DaemonConfig LoadDaemonConfig(const std::string& path, std::vector<std::string>& faults) {
  const IniFile file = ReadIniFile(path);
  DaemonConfig config;
  // A missing file gives the default settings with no fault.
  if (file.missing) return config;
  SectionReader reader;
  // A section with a line that could not be read stays off whatever its
  // good lines say: what the administrator meant is not known.
  bool serverBroken = false;
  bool tlsBroken = false;
  bool metricsBroken = false;
  for (const IniFault& f : file.faults) {
    reader.Fault(f.line, f.line == 0 ? "the settings file " + f.reason : f.reason);
    serverBroken = serverBroken || f.section == "server";
    tlsBroken = tlsBroken || f.section == "tls";
    metricsBroken = metricsBroken || f.section == "metrics";
  }
  // A broken section is still read so that its own faults are reported as well, but its result is
  // thrown away. When a section name appears twice, the later one overwrites the earlier, and a
  // failed later [tls] or [metrics] resets that setting to nothing.
  for (const IniSection& section : file.sections) {
    if (section.name == "server") {
      ServerConfig server = reader.Server(section);
      if (!serverBroken) config.server = std::move(server);
    } else if (section.name == "tls") {
      std::optional<TlsConfig> tls = reader.Tls(section);
      if (!tlsBroken) config.tls = std::move(tls);
    } else if (section.name == "metrics") {
      std::optional<MetricsConfig> metrics = reader.Metrics(section);
      if (!metricsBroken) config.metrics = std::move(metrics);
    } else {
      // Unknown sections are reported and otherwise ignored.
      reader.Fault(section.line, "unknown section [" + section.name + "] (server, tls, metrics)");
    }
  }
  // Faults are appended to the caller's list, which is never cleared here.
  reader.Report(path, faults);
  return config;
}

}  // namespace gravix
