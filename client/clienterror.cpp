/*
 * Builds the error's message either from the reply code's standard description or from a text that
 * depends on the request.
 */
#include "client/clienterror.h"

#include "protocol/replycodes.h"

namespace gravix {

ReplyError::ReplyError(std::int32_t code)
    : std::runtime_error(DescribeReplyCode(code)), code_(code) {}

ReplyError::ReplyError(std::int32_t code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

}  // namespace gravix
