// The registration of the service's command handlers, and what the handlers
// share: the NUL-byte check and the way a handler's outcome becomes its
// reply. The handlers themselves: getcommand.h (GET) and putpass.h (PUT,
// PASS).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/net/tcpserver.h"
#include "server/servermetrics.h"

class TGravix;

// Adds chGET, chPUT and chPASS, which serve `module`, to the module's
// `server`, in the order in which the server tries them, and sets its line
// limit to the protocol's. Called once by the module, before the server is
// activated.
void RegisterCommandHandlers(gravix::TcpServer& server, TGravix& module);

// True when the command line holds a NUL byte anywhere. SQLite reads a text
// only up to its first NUL, so a value such as "XP0007\0junk" would be taken
// for "XP0007": such a line is unusable and is answered -203.
bool LineHasNulByte(const gravix::TcpCommand& command);

// Runs `serve` on the command's thread and sends the reply code it returns
// as an Integer item (nothing when it answered itself, successfully). An
// error raised inside is answered with -204, except an over-long counted
// string from the client (gravix::ECountedStringTooLong), which passes on
// unanswered so that the TCP server logs it and ends the connection. Throws
// what the reply's write throws. The request, its reply code (0 when it
// answered itself) and its time are counted in `metrics`.
void AnswerCommand(gravix::ServerMetrics& metrics, gravix::TcpCommand& command,
                   const std::function<std::optional<std::int32_t>()>& serve);
