// Command lines come straight from the network. Matching the command word,
// splitting the parameters and looking a parameter up by name must follow
// the protocol's rules for every line, and never read outside it.
//
// Input: byte 0 = length of a parameter name (mod 32), then the name, then
// the line. Each piece is checked against a plain model of the rules.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcpserver.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "params_fuzzer: %s\n", what);
  std::abort();
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::vector<std::string> ModelSplit(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == ' ') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::string ModelValue(const std::vector<std::string>& params, std::string_view name) {
  for (const std::string& p : params) {
    size_t eq = p.find('=');
    if (eq != std::string::npos && SameIgnoringCase(std::string_view(p).substr(0, eq), name))
      return p.substr(eq + 1);
  }
  return {};
}

void CheckCommand(std::string_view line, std::string_view command) {
  const bool whole = SameIgnoringCase(line, command);
  const bool prefixed = line.size() > command.size() && line[command.size()] == ' ' &&
                        SameIgnoringCase(line.substr(0, command.size()), command);
  std::string_view paramText = "sentinel";
  const bool matched = gravix::MatchCommand(line, command, &paramText);
  if (matched != (whole || prefixed)) Fail("command match differs from the rules");
  if (!matched) return;
  std::string_view expected = whole ? std::string_view() : line.substr(command.size() + 1);
  if (paramText != expected) Fail("parameter text is not what follows the command and its blank");
  if (gravix::MatchCommand(line, command) != matched) Fail("match depends on the out argument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t nameLen = std::min<size_t>(data[0] % 32, size - 1);
  std::string_view name(reinterpret_cast<const char*>(data + 1), nameLen);
  std::string_view line(reinterpret_cast<const char*>(data + 1 + nameLen), size - 1 - nameLen);

  for (std::string_view command : {"GET", "PUT", "PASS"}) CheckCommand(line, command);

  std::vector<std::string> params = gravix::SplitParams(line);
  if (params != ModelSplit(line)) Fail("split differs from the rules");
  if (gravix::ParamValue(params, name) != ModelValue(params, name))
    Fail("lookup differs from the rules");
  // Every piece that holds "=" must be reachable under its own name (the first
  // such piece wins, so look up the first one only).
  for (const std::string& p : params) {
    size_t eq = p.find('=');
    if (eq == std::string::npos) continue;
    if (gravix::ParamValue(params, p.substr(0, eq)) != p.substr(eq + 1))
      Fail("first parameter of a name not found under that name");
    break;
  }
  return 0;
}
