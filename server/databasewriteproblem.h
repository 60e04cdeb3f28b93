// Whether the server's own user can change the lab database. SQLite needs
// the database file writable, and its folder too: every write makes a
// rollback journal beside the file. Without either, the database opens
// read-only and every PUT fails with SQLITE_READONLY; the service checks at
// start so that the administrator learns why before a client tries.
//
// Threading: no state of its own; safe from any thread.
#pragma once

#include <string>

namespace gravix {

// The folder SQLite makes the journal in: `databasePath` up to its last "/"
// ("/" for a file in the root), "." when the path has no "/". Pure.
std::string DatabaseFolder(const std::string& databasePath);

// Empty when the effective user (and group) may write the file at
// `databasePath` and create files in its folder, or when the file does not
// exist (a missing database is reported by the operations themselves).
// Otherwise one line naming what is not writable, by whom, and the system's
// reason, e.g.
//   the database /var/lib/gravix/lab/Vennor.sqb is not writable by user
//   gravix: PUT requests will fail (Permission denied)
// The user is named from the user database, or "uid N" when it has no entry.
// Never throws but std::bad_alloc.
std::string DatabaseWriteProblem(const std::string& databasePath);

}  // namespace gravix
