// How the client words a reply code for people. Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/replycodes.h"

namespace gravix {

// As DescribeReplyCode for the reply to the handshake, where -102 can only
// mean that the server password was wrong: "-102: the server password was
// rejected".
std::string DescribeHandshakeReply(std::int32_t code);

}  // namespace gravix
