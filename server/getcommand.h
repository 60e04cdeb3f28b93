// GET, the command for every read a client makes. Runs on the thread of the
// connection that sent the line, answers on that connection with Integer
// items and counted strings only, and leaves the connection open after every
// reply.
#pragma once

#include "platform/net/tcpserver.h"
#include "server/commandcontext.h"

namespace gravix {

// GET DBAPI=<kind> and the kind's parameters, at least five in all; with
// PW=YES a passphrase follows the line as a counted string, read before
// anything else is checked. Kinds: SUMMARY_FIELD ID= (0 and the summary as
// a counted string), EXPERIMENTS_DONE_RECORDS, EXPERIMENT_RECORD ID=,
// MEASUREMENT_RECORDS ID= XTRA1= XTRA2= and OPENCALL0-4 TBL= COUNTFLD= with
// KEY=/CONDITION= ... KEY3=/CONDITION3= pairs (a record stream: the row
// count, the column count and the values; no reply code). Replies -203 for
// fewer than five parameters, an empty or missing parameter the kind needs
// or a NUL byte anywhere in the line (answered as a whole, touching no
// database); -205 for an empty passphrase; -202 for an unknown kind; -201
// when the database is missing or SQLite fails (after the values already
// streamed); -204 when anything else fails.
void ServeGet(CommandContext& context, TcpCommand& command);

}  // namespace gravix
