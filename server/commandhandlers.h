// The command handlers of the service's TCP server, registered in the order
// in which the server tries them: GET, PUT, PASS. Each runs on the thread of
// the connection that sent the line, answers on that connection with
// Integer items and counted strings only, and leaves the connection open
// after every reply. An error raised while a command is served is answered
// with -204, except an over-long counted string from the client, which
// passes on unanswered so that the TCP server logs it and ends the
// connection.
#pragma once

#include "platform/tcpserver.h"

class TGravix;

// Adds chGET, chPUT and chPASS to module.tcpServer. Called once by the
// module, before the server is activated.
void RegisterCommandHandlers(TGravix& module);

// GET: reads the request's parameters (and, for PW=YES, a passphrase as a
// counted string), checks them and streams the records or the summary the
// request kind names. Replies -202, -203, -204, -205, -201 as documented in
// the protocol; a record request that succeeds sends no code.
void tcpServerchGETCommand(TGravix& module, gravix::TcpCommand& command);

// PUT DBAPI=UPDATE_STATUS ID=<id> XTRA1=<status> XTRA2=<any>: sets the
// status of the experiment in xpstatus_tbl. Replies 0, -201, -202, -203 or
// -204.
void tcpServerchPUTCommand(TGravix& module, gravix::TcpCommand& command);

// PASS ID=<id>, then a counted string: compares it with the experiment's
// stored password. Replies 0, -102, -201, -203, -204 or -205.
void tcpServerchPASSCommand(TGravix& module, gravix::TcpCommand& command);
