// Reply codes of the protocol and their meaning for people. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gravix {

// Codes the server sends. 0 is success; every code that reports a failure is
// negative, while counts and lengths never are, so the sign of an item tells
// a code from a count.
inline constexpr std::int32_t kReplyAccepted = 0;
inline constexpr std::int32_t kReplySettingsUnreadable = -101;
inline constexpr std::int32_t kReplyPasswordMismatch = -102;
inline constexpr std::int32_t kReplyUnknownCommand = -103;
inline constexpr std::int32_t kReplyDatabaseFailed = -201;
inline constexpr std::int32_t kReplyUnknownKind = -202;
inline constexpr std::int32_t kReplyMissingParameter = -203;
inline constexpr std::int32_t kReplyServeFailed = -204;
inline constexpr std::int32_t kReplyEmptyText = -205;

// What the code means, without the number; a code the protocol does not know
// gets "unknown reply code".
std::string_view ReplyCodeMeaning(std::int32_t code);

// The code and its meaning on one line: "-201: the database operation
// failed".
std::string DescribeReplyCode(std::int32_t code);

// As DescribeReplyCode for the reply to the handshake, where -102 can only
// mean that the server password was wrong: "-102: the server password was
// rejected".
std::string DescribeHandshakeReply(std::int32_t code);

}  // namespace gravix
