// The registration of the service's command handlers: GET (getcommand.h),
// PUT (putcommand.h) and PASS (passcommand.h).
#pragma once

#include "platform/net/tcpserver.h"
#include "server/commandcontext.h"

// Adds the GET, PUT and PASS handlers, which serve `context`, to `server`,
// in the order in which the server tries them, and sets its line limit to
// the protocol's. Called once per listener, before it is activated;
// `context` must outlive the server's connection threads.
void RegisterCommandHandlers(gravix::TcpServer& server, gravix::CommandContext& context);
