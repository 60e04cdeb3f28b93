#include "client/requestline.h"

#include <stdexcept>
#include <utility>

namespace gravix {
namespace {

// The server needs this many parameters before it looks at a GET's PW.
constexpr std::size_t kGetMinimumParameters = 5;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

}  // namespace

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

RequestLine::RequestLine(std::string command, std::vector<std::string> parameters)
    : command_(std::move(command)) {
  if (command_.empty() || command_.find_first_of(" \r\n") != std::string::npos) {
    throw std::invalid_argument("the command word must be non-empty and hold no blank, CR or LF");
  }
  std::size_t length = command_.size();
  for (std::string& p : parameters) {
    if (p.empty()) continue;
    if (p.find_first_of(" \r\n") != std::string::npos) {
      throw std::invalid_argument("a parameter cannot hold a blank, CR or LF: \"" + p + "\"");
    }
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

std::string RequestLine::Parameter(std::string_view name) const {
  for (const std::string& p : parameters_) {
    std::size_t equals = p.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsIgnoringCase(std::string_view(p).substr(0, equals), name)) {
      return p.substr(equals + 1);
    }
  }
  return std::string();
}

bool RequestLine::ExpectsPassphrase() const {
  return EqualsIgnoringCase(command_, "GET") && parameters_.size() >= kGetMinimumParameters &&
         AsciiUpper(Parameter("PW")) == "YES";
}

bool RequestLine::IsSummaryRequest() const {
  return EqualsIgnoringCase(command_, "GET") && AsciiUpper(Parameter("DBAPI")) == "SUMMARY_FIELD";
}

}  // namespace gravix
