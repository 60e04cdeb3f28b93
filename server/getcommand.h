// GET, the command for every read a client makes. Runs on the thread of the
// connection that sent the line, answers on that connection with Integer
// items and counted strings only, and leaves the connection open after every
// reply.
#pragma once

#include "platform/net/tcpserver.h"

class TGravix;

// GET: reads the request's parameters (and, for PW=YES, a passphrase as a
// counted string, read before a NUL byte in the line is answered), checks
// them and streams the records or the summary the request kind names.
// Replies -202, -203, -204, -205, -201 as documented in the protocol; a
// record request that succeeds sends no code. A line that holds a NUL byte
// is answered -203 as a whole and touches no database.
void tcpServerchGETCommand(TGravix& module, gravix::TcpCommand& command);
