// Registration of the service's command handlers.
#include "server/commandhandlers.h"

#include "server/gravix.h"

// No request handler is served yet: every line reaches
// tcpServerNoCommandHandler and is answered -103.
void RegisterCommandHandlers(TGravix&) {}
