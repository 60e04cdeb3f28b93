// PUT, the command that sets an experiment's status, and its database
// operation. The handler runs on the thread of the connection that sent the
// line, answers on that connection with Integer items only and leaves it
// open after every reply.
//
// Threading: UpdateStatus holds its `section` (the command context's
// statusUpdateSection) for its whole run, every failure path included, and
// opens its own connection to the database, closed before it returns.
#pragma once

#include <string>

#include "platform/net/tcpserver.h"
#include "platform/posix/mutex.h"
#include "server/commandcontext.h"
#include "server/querycontext.h"

namespace gravix {

// PUT DBAPI=UPDATE_STATUS ID=<id> XTRA1=<status> XTRA2=<any>: sets the
// status of the experiment in xpstatus_tbl. Replies 0 once it is set; -203
// for fewer than four parameters, an empty or missing DBAPI, ID or XTRA1
// or a NUL byte anywhere in the line (touching no database); -202 for
// another kind; -201 when no row was changed, the database is missing or
// SQLite fails; -204 when anything else fails.
void ServePut(CommandContext& context, TcpCommand& command);

// Sets `column` = `value` in the rows of `table` whose `key` equals `id`,
// inside an exclusive transaction. Returns true when at least one row
// changed; false when the table has no row with a non-NULL key, no row has
// that id (or its key reads "(NULL)"), the file is missing or SQLite fails
// (the last two after an event-log entry). Table, id and value are quoted;
// key and column go into the SQL bare.
bool UpdateStatus(const QueryContext& context, Mutex& section, const std::string& id,
                  const std::string& table, const std::string& key, const std::string& column,
                  const std::string& value) EXCLUDES(section);

}  // namespace gravix
