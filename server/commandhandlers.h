// The command handlers of the service's TCP server, registered in the order
// in which the server tries them. Called once by the module, before the
// server is activated.
#pragma once

class TGravix;

// Adds the module's command handlers to module.tcpServer.
void RegisterCommandHandlers(TGravix& module);
