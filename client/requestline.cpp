/*
 * Builds and inspects one protocol command line. The constructor checks the command word and every
 * parameter, drops empty parameters and enforces the length limit, so the other methods only ever
 * see a checked line. WireText joins the kept parts with single blanks and ends them with LF.
 * Parameter looks up NAME=value entries, and the two GET predicates are built on it.
 */
#include "client/requestline.h"

#include <stdexcept>
#include <utility>

#include "platform/posix/asciicase.h"

namespace gravix {
namespace {

// The server needs this many parameters before it looks at a GET's PW.
constexpr std::size_t kGetMinimumParameters = 5;

}  // namespace

RequestLine::RequestLine(std::string command, std::vector<std::string> parameters)
    : command_(std::move(command)) {
  // The command is checked before any parameter, so an empty command is reported even when a
  // parameter is also bad.
  if (command_.empty() || command_.find_first_of(" \r\n") != std::string::npos) {
    throw std::invalid_argument("the command word must be non-empty and hold no blank, CR or LF");
  }
  std::size_t length = command_.size();
  for (std::string& p : parameters) {
    // Empty parameters are skipped before the blank check and never counted or stored, so {"A=1",
    // "", "B"} keeps two parameters.
    if (p.empty()) continue;
    if (p.find_first_of(" \r\n") != std::string::npos) {
      throw std::invalid_argument("a parameter cannot hold a blank, CR or LF: \"" + p + "\"");
    }
    // One separator blank per kept parameter: "GET" with "A=1" and "B" gives 3 + 4 + 2 = 9 bytes.
    // The final LF is not counted against the limit.
    length += 1 + p.size();
    parameters_.push_back(std::move(p));
  }
  if (length > kMaxCommandLineLength) {
    throw std::invalid_argument("the command line is longer than " +
                                std::to_string(kMaxCommandLineLength) + " bytes");
  }
}

std::string RequestLine::WireText() const {
  std::string text = command_;
  for (const std::string& p : parameters_) {
    text += ' ';
    text += p;
  }
  text += '\n';
  return text;
}

// Entries without "=" are skipped, and only the text before the first "=" is compared, so "PW=a=b"
// gives "a=b". The first match wins over later duplicates.
std::string RequestLine::Parameter(std::string_view name) const {
  for (const std::string& p : parameters_) {
    std::size_t equals = p.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsIgnoringAsciiCase(std::string_view(p).substr(0, equals), name)) {
      return p.substr(equals + 1);
    }
  }
  return std::string();
}

// The count is taken after empty parameters were dropped, so empty parameters never help reach
// five.
bool RequestLine::ExpectsPassphrase() const {
  return EqualsIgnoringAsciiCase(command_, "GET") && parameters_.size() >= kGetMinimumParameters &&
         AsciiUpperCase(Parameter("PW")) == "YES";
}

// Unlike ExpectsPassphrase, no minimum parameter count applies here.
bool RequestLine::IsSummaryRequest() const {
  return EqualsIgnoringAsciiCase(command_, "GET") &&
         AsciiUpperCase(Parameter("DBAPI")) == "SUMMARY_FIELD";
}

}  // namespace gravix
