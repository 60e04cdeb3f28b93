// PUT and PASS, and their database operations. The handlers run on the
// thread of the connection that sent the line, answer on that connection
// with Integer items only and leave it open after every reply. The database
// operations each open their own connection to the database at the
// context's databasePath and close it before they return.
//
// Threading: called on a connection's thread. UpdateStatusXDB and
// LoadPassFromXDB hold their `section` (the module's StatusUpdateSection and
// PassQuerySection) for their whole run, every failure path included.
#pragma once

#include <string>

#include "platform/net/tcpserver.h"
#include "platform/posix/mutex.h"
#include "server/querycontext.h"

class TGravix;

// PUT DBAPI=UPDATE_STATUS ID=<id> XTRA1=<status> XTRA2=<any>: sets the
// status of the experiment in xpstatus_tbl. Replies 0, -201, -202, -203 or
// -204; a line that holds a NUL byte is answered -203 and touches no
// database.
void tcpServerchPUTCommand(TGravix& module, gravix::TcpCommand& command);

// PASS ID=<id>, then a counted string: compares it with the experiment's
// stored password. A missing ID or a NUL byte in the line is answered -203
// before the counted string is read. Replies 0, -102, -201, -203, -204 or
// -205.
void tcpServerchPASSCommand(TGravix& module, gravix::TcpCommand& command);

// Sets `column` = `value` in the rows of `table` whose `key` equals `id`,
// inside an exclusive transaction. Returns true when at least one row
// changed; false when the table has no row with a non-NULL key, no row has
// that id (or its key reads "(NULL)"), the file is missing or SQLite fails
// (the last two after an event-log entry). Table, id and value are quoted;
// key and column go into the SQL bare.
bool UpdateStatusXDB(const gravix::QueryContext& context, gravix::Mutex& section,
                     const std::string& id, const std::string& table, const std::string& key,
                     const std::string& column, const std::string& value) EXCLUDES(section);

// Reads the stored cipher text of experiment `id`'s password from xppw_tbl
// into `password` (empty for a NULL password or an unknown id; untouched
// when xppw_tbl has no row with an experimentid). Returns false, after an
// event-log entry, when the file is missing or SQLite fails.
bool LoadPassFromXDB(const gravix::QueryContext& context, gravix::Mutex& section,
                     const std::string& id, std::string& password) EXCLUDES(section);
