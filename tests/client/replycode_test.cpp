/*
 * Checks that each reply code maps to one fixed message, both from DescribeReplyCode and inside a
 * ReplyError, and that the handshake wording differs from the general wording only for the
 * password refusal.
 */
#include "client/replycode.h"

#include <gtest/gtest.h>

#include "client/clienterror.h"

namespace gravix {
namespace {

// Codes -1 and -206, just outside the known ones, and INT32_MIN all give the unknown-code text,
// with the code still printed in front.
TEST(ReplyCodeTest, EveryCodeHasItsOwnMessage) {
  const struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {0, "0: accepted"},
      {-101, "-101: the server could not read its settings and accepts no password"},
      {-102, "-102: the password does not match (or is shorter than 32 bytes)"},
      {-103, "-103: the line names no command"},
      {-201, "-201: the database operation failed"},
      {-202, "-202: DBAPI names no request kind of the command"},
      {-203,
       "-203: too few parameters, a required parameter is empty, or the line holds a NUL "
       "byte"},
      {-204, "-204: an error was raised while the command was served"},
      {-205, "-205: the passphrase or password sent is empty"},
      {-1, "-1: unknown reply code"},
      {-206, "-206: unknown reply code"},
      {INT32_MIN, "-2147483648: unknown reply code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DescribeReplyCode(c.code), c.text);
    // A ReplyError built from the code alone must give the same what() text as DescribeReplyCode.
    EXPECT_STREQ(ReplyError(c.code).what(), c.text);
    EXPECT_EQ(ReplyError(c.code).code(), c.code);
  }
}

// -102 is the one code here whose handshake text differs from the general table. The two-argument
// ReplyError keeps both the given text and the code.
TEST(ReplyCodeTest, HandshakeRefusalsSayWhatWasRefused) {
  const struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {-102, "-102: the server password was rejected"},
      {-101, "-101: the server could not read its settings and accepts no password"},
      {-103, "-103: the line names no command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DescribeHandshakeReply(c.code), c.text);
    const ReplyError error(c.code, DescribeHandshakeReply(c.code));
    EXPECT_STREQ(error.what(), c.text);
    EXPECT_EQ(error.code(), c.code);
  }
}

}  // namespace
}  // namespace gravix
