/*
 * Words handshake reply codes, singling out a rejected server password from other codes.
 */
#include "client/replycode.h"

namespace gravix {

std::string DescribeHandshakeReply(std::int32_t code) {
  if (code != kReplyPasswordMismatch) return DescribeReplyCode(code);
  return std::to_string(code) + ": the server password was rejected";
}

}  // namespace gravix
