// What the command handlers (GET, PUT, PASS) need of the service, and
// nothing more: the context of their database operations, the four query
// sections, the limits on what a client sends and on the records it is
// sent, the hook between the two passes of a record query and the
// experiment passphrase. The service builds one before its listeners start
// and keeps it as long as they run; a test builds its own over a lab
// database and calls the handlers without a listener.
//
// Threading: every field is fixed at creation and only read afterwards, on
// any connection's thread; the sections are the locks the operations take.
// A section may be held while the cipher's or the debug log's lock is
// taken (through `query`), never the other way round; no operation holds
// two sections.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/posix/mutex.h"
#include "server/querycontext.h"
#include "server/recordqueries.h"

namespace gravix {

struct CommandContext {
  // Where the database is, the logs, the cipher, the bounds and the counts.
  const QueryContext query;
  // The passphrase under which experiment passwords are stored.
  const std::string& experimentPassphrase;
  // A counted string announced by a client must arrive whole within this.
  const std::chrono::milliseconds countedStringTimeLimit;
  // The limits of a record query's writes to the client.
  const RecordStreamLimits recordStreamLimits;
  // When set, runs between the two passes of a record query (after the row
  // count is known, before the rows are read again), on the request's thread.
  const std::function<void()> recordQueryBetweenPasses;

  // One database operation of each kind at a time, each for its whole run:
  // experiment password reads (xppw_tbl), summary reads (xp_tbl), record
  // queries (with their writes to the client when the result is too large
  // to be held in memory) and status updates (xpstatus_tbl).
  Mutex passQuerySection{};
  Mutex summaryQuerySection{};
  Mutex recordQuerySection{};
  Mutex statusUpdateSection{};
};

}  // namespace gravix
