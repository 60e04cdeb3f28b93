// The database operations of PUT and PASS. Each opens its own connection to
// the database at module.DatabasePath and closes it before it returns.
//
// Threading: called on a connection's thread. UpdateStatusXDB holds
// StatusUpdateSection and LoadPassFromXDB holds PassQuerySection for their
// whole run, every failure path included.
#pragma once

#include <string>

class TGravix;

// Sets `column` = `value` in the rows of `table` whose `key` equals `id`,
// inside an exclusive transaction. Returns true when at least one row
// changed; false when the table has no row with a non-NULL key, no row has
// that id (or its key reads "(NULL)"), the file is missing or SQLite fails
// (the last two after an event-log entry). Table, id and value are quoted;
// key and column go into the SQL bare.
bool UpdateStatusXDB(TGravix& module, const std::string& id, const std::string& table,
                     const std::string& key, const std::string& column, const std::string& value);

// Reads the stored cipher text of experiment `id`'s password from xppw_tbl
// into `password` (empty for a NULL password or an unknown id; untouched
// when xppw_tbl has no row with an experimentid). Returns false, after an
// event-log entry, when the file is missing or SQLite fails.
bool LoadPassFromXDB(TGravix& module, const std::string& id, std::string& password);
