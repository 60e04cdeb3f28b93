/*
 * Turns a reply code into text for logs. ReplyCodeMeaning maps each known code to a fixed phrase,
 * and DescribeReplyCode puts the number in front of it.
 */
#include "protocol/replycodes.h"

namespace gravix {

std::string_view ReplyCodeMeaning(std::int32_t code) {
  switch (code) {
    case kReplyAccepted:
      return "accepted";
    case kReplySettingsUnreadable:
      return "the server could not read its settings and accepts no password";
    case kReplyPasswordMismatch:
      return "the password does not match (or is shorter than 32 bytes)";
    case kReplyUnknownCommand:
      return "the line names no command";
    case kReplyDatabaseFailed:
      return "the database operation failed";
    case kReplyUnknownKind:
      return "DBAPI names no request kind of the command";
    case kReplyMissingParameter:
      return "too few parameters, a required parameter is empty, or the line holds a NUL byte";
    case kReplyServeFailed:
      return "an error was raised while the command was served";
    case kReplyEmptyText:
      return "the passphrase or password sent is empty";
    // Counts and other positive values also land here, since only 0 and the listed negative codes
    // have a meaning.
    default:
      return "unknown reply code";
  }
}

std::string DescribeReplyCode(std::int32_t code) {
  // The number stays in front, so an unknown code such as -999 still shows its value: "-999:
  // unknown reply code".
  std::string text = std::to_string(code);
  text += ": ";
  text += ReplyCodeMeaning(code);
  return text;
}

}  // namespace gravix
