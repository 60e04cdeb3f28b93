// PASS, the command that checks an experiment's password, and its database
// operation. The handler runs on the thread of the connection that sent the
// line, answers on that connection with Integer items only and leaves it
// open after every reply.
//
// Threading: LoadExperimentPassword holds its `section` (the command
// context's passQuerySection) for its whole run, every failure path
// included, and opens its own connection to the database, closed before it
// returns.
#pragma once

#include <string>

#include "platform/net/tcpserver.h"
#include "platform/posix/mutex.h"
#include "server/commandcontext.h"
#include "server/querycontext.h"

namespace gravix {

// PASS ID=<id>, then a counted string: compares it, in constant time, with
// the experiment's stored password decrypted under the experiment
// passphrase. A missing ID or a NUL byte in the line is answered -203
// before the counted string is read. Replies 0 when they are equal; -205
// for an empty text; -102 for a text shorter than 32 bytes, which is never
// confirmed, or another password; -201 (with an event entry "-201") when
// the database is missing or SQLite fails; -204 when anything else fails.
void ServePass(CommandContext& context, TcpCommand& command);

// Reads the stored cipher text of experiment `id`'s password from xppw_tbl
// into `password` (empty for a NULL password or an unknown id; untouched
// when xppw_tbl has no row with an experimentid). Returns false, after an
// event-log entry, when the file is missing or SQLite fails.
bool LoadExperimentPassword(const QueryContext& context, Mutex& section, const std::string& id,
                            std::string& password) EXCLUDES(section);

}  // namespace gravix
