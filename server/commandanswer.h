// How a command handler's outcome becomes its reply, and the check every
// handler makes on its line before it touches the database. Runs on the
// thread of the connection that sent the line; takes no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/net/tcpserver.h"
#include "server/servermetrics.h"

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
