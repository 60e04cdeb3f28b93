// The command handlers of the service's TCP server, registered in the order
// in which the server tries them: GET, PUT, PASS. Each runs on the thread of
// the connection that sent the line, answers on that connection with
// Integer items and counted strings only, and leaves the connection open
// after every reply. An error raised while a command is served is answered
// with -204, except an over-long counted string from the client, which
// passes on unanswered so that the TCP server logs it and ends the
// connection. A line that holds a NUL byte is answered -203 as a whole,
// after the counted strings its command reads before its parameter checks,
// and touches no database.
#pragma once

#include "platform/tcpserver.h"

class TGravix;

// True when the command line holds a NUL byte anywhere. SQLite reads a text
// only up to its first NUL, so a value such as "XP0007\0junk" would be taken
// for "XP0007": such a line is unusable and is answered -203.
bool LineHasNulByte(const gravix::TcpCommand& command);

// Adds chGET, chPUT and chPASS to module.tcpServer. Called once by the
// module, before the server is activated.
void RegisterCommandHandlers(TGravix& module);

// GET: reads the request's parameters (and, for PW=YES, a passphrase as a
// counted string, read before a NUL byte in the line is answered), checks
// them and streams the records or the summary the request kind names.
// Replies -202, -203, -204, -205, -201 as documented in the protocol; a
// record request that succeeds sends no code.
void tcpServerchGETCommand(TGravix& module, gravix::TcpCommand& command);

// PUT DBAPI=UPDATE_STATUS ID=<id> XTRA1=<status> XTRA2=<any>: sets the
// status of the experiment in xpstatus_tbl. Replies 0, -201, -202, -203 or
// -204.
void tcpServerchPUTCommand(TGravix& module, gravix::TcpCommand& command);

// PASS ID=<id>, then a counted string: compares it with the experiment's
// stored password. A missing ID or a NUL byte in the line is answered -203
// before the counted string is read. Replies 0, -102, -201, -203, -204 or
// -205.
void tcpServerchPASSCommand(TGravix& module, gravix::TcpCommand& command);
