// One command line of the protocol (GET, PUT or PASS and its parameters),
// checked so that the server parses it into exactly the parameters given.
// Immutable after construction; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/limits.h"

namespace gravix {

class RequestLine {
 public:
  // Joins command and parameters with single blanks. Empty parameters are
  // dropped (the server ignores runs of blanks). Throws std::invalid_argument
  // when the command is empty or holds a blank, when a parameter holds a
  // blank, CR or LF (the server would split or end the line there), or when
  // the line would exceed kMaxCommandLineLength bytes.
  RequestLine(std::string command, std::vector<std::string> parameters);

  const std::string& command() const { return command_; }
  const std::vector<std::string>& parameters() const { return parameters_; }

  // The bytes sent on the wire, ending with LF.
  std::string WireText() const;

  // The value of the first parameter written NAME=..., name compared without
  // regard to ASCII letter case; everything after the first "=" counts. A
  // missing parameter reads as the empty text, as on the server.
  std::string Parameter(std::string_view name) const;

  // True when a GET line makes the server read a passphrase after it: at
  // least five parameters and PW equal to YES in any letter case.
  bool ExpectsPassphrase() const;

  // True for a GET whose DBAPI is SUMMARY_FIELD in any letter case; its reply
  // is a code and a counted string rather than a result stream.
  bool IsSummaryRequest() const;

 private:
  std::string command_;
  std::vector<std::string> parameters_;
};

}  // namespace gravix
