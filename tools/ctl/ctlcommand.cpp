/*
 * Implements the two pieces the gravixctl commands share. MessageReporter keeps one settings-layer
 * failure as a single message that names the database path. JsonString quotes text for the JSON
 * output of show --json.
 */
#include "tools/ctl/ctlcommand.h"

#include <sqlite3.h>

namespace gravix::ctl {

void MessageReporter::DatabaseMissing(std::string_view) {
  message_ = "the database " + path_ + " does not exist";
}

void MessageReporter::DatabaseFailed(std::string_view, const SqliteError& e) {
  std::string reason = e.SqliteMessage();
  // When SQLite supplied no message of its own and the code is below kSqliteDbError, the library's
  // generic text for that code is used as the reason.
  if (reason.empty() && e.ErrorCode() < kSqliteDbError) reason = sqlite3_errstr(e.ErrorCode());
  message_ = path_ + ": " + e.ErrorMessage();
  // The reason is appended only when the error message does not already contain it, so the same
  // words are not printed twice.
  if (!reason.empty() && message_.find(reason) == std::string::npos) message_ += ": " + reason;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Pass a well-formed UTF-8 sequence through; any other byte stands
      // for the code point of its value.
      const int length = (c & 0xE0) == 0xC0   ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
      // A sequence counts only when all its bytes lie inside the text and each byte after the lead
      // has the 10xxxxxx form.
      bool sequence = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
      for (int k = 1; sequence && k < length; ++k)
        sequence =
            (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) == 0x80;
      if (sequence) {
        out.append(text.substr(i, static_cast<std::size_t>(length)));
        // Moves i to the sequence's last byte; the loop's ++i then steps past it.
        i += static_cast<std::size_t>(length) - 1;
      } else {
        // A lone byte is written as the two-byte UTF-8 form of its value; 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return out + "\"";
}

}  // namespace gravix::ctl
