// The protocol's reply codes and what each means. Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// Codes the server sends. 0 is success; every code that reports a failure is
// negative, while counts and lengths never are, so the sign of an item tells
// a code from a count.
inline constexpr std::int32_t kReplyAccepted = 0;
// Handshake: the server could not read its settings and refuses everyone.
inline constexpr std::int32_t kReplySettingsUnreadable = -101;
// Handshake: wrong server password; PASS: the experiment password differs.
inline constexpr std::int32_t kReplyPasswordMismatch = -102;
// The line starts with no command the server knows.
inline constexpr std::int32_t kReplyUnknownCommand = -103;
inline constexpr std::int32_t kReplyDatabaseFailed = -201;
// DBAPI names no request kind of the command.
inline constexpr std::int32_t kReplyUnknownKind = -202;
// Too few parameters, an empty required one, or a NUL byte in the line.
inline constexpr std::int32_t kReplyMissingParameter = -203;
// An error was raised while the command was served.
inline constexpr std::int32_t kReplyServeFailed = -204;
// The passphrase or password sent as a counted string is empty.
inline constexpr std::int32_t kReplyEmptyText = -205;

// What the code means, without the number; a code the protocol does not know
// gets "unknown reply code".
std::string_view ReplyCodeMeaning(std::int32_t code);

// The code and its meaning on one line: "-201: the database operation
// failed".
std::string DescribeReplyCode(std::int32_t code);

}  // namespace gravix
