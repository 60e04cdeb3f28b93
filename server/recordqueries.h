// The record queries behind GET: LoadFromXDB streams the rows of one table
// that match up to four equality conditions onto a client's connection;
// LoadSummaryFromXDB reads the summary of one experiment. Each call opens its
// own connection to the database at module.DatabasePath and closes it before
// it returns.
//
// Threading: called on a connection's thread. LoadFromXDB holds
// RecordQuerySection for its whole run, the writes to the client included;
// LoadSummaryFromXDB holds SummaryQuerySection. While holding them they take
// CipherSection (decryption) and LogSection (debug lines), one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tcpserver.h"

class CppSQLite3DB;
class TGravix;

namespace gravix {

// Collects the items of a result stream and sends them in large writes
// instead of two per value. The bytes on the wire are the same as item by
// item. Not thread-safe: one stream per request.
class RecordStream {
 public:
  // Sends once this many bytes are held.
  static constexpr std::size_t kFlushThreshold = 64 * 1024;

  explicit RecordStream(TcpConnection& connection);
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Append one item; may send what is held (throws what the connection's
  // Write throws).
  void WriteIntegerItem(std::int32_t value);
  void WriteCountedString(std::string_view text);

  // Sends everything held. Callers flush before any reply code and on every
  // failure path, so that the values before an error code reach the client.
  void Flush();

 private:
  TcpConnection& connection_;
  std::string buffer_;
};

// Whether at least one row of `table` has a non-NULL `column` ("*": whether
// the table has a row at all): the answer of "select count(column) from
// 'table';" being above 0, found without counting every row. A column text
// that is no plain name is answered by that count query itself, so every
// text keeps the outcome, errors and their codes included. Throws
// CppSQLite3Exception.
bool HasNonNullValue(CppSQLite3DB& db, const std::string& column, const std::string& table);

// The limits LoadFromXDB applies to its writes, so that a client that stops
// reading cannot hold RecordQuerySection and the database's read lock: a
// write that makes no progress for `stall` fails, and so does a stream not
// sent whole within `total`. The connection is then closed. Tests shorten
// them; change them only while no request runs.
struct RecordStreamLimits {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds total{300000};
};
extern RecordStreamLimits recordStreamLimits;

// When set, runs between the two passes of LoadFromXDB (after the row count
// is known, before the rows are read again), on the request's thread. For
// tests that change the table there; set it only while no request runs.
extern std::function<void()> recordQueryBetweenPasses;

}  // namespace gravix

// Streams the rows of `table` that match the first `conditionCount` (0-4)
// key = condition pairs: the row count R, and when R > 0 the column count C
// and R x C counted strings (NULL as the empty text). Both passes over the
// rows run in one read transaction, so R is exactly the number of rows sent.
// With `secure` set and `table` exactly "xpmeasure_tbl", values of the
// column "wellmeasure" are decrypted under `securePassphrase` before they
// are sent. Returns false (after an event-log entry, having sent what was
// already streamed) when the database file is missing or SQLite fails;
// failures of the connection or of a decryption propagate, after the
// streamed values were sent where the connection allows. The key texts and
// the count column go into the SQL bare; the table and the conditions
// quoted. Throws EIdSocketError, touching nothing, when the connection was
// closed (the service stopping) while the call waited for RecordQuerySection.
bool LoadFromXDB(TGravix& module, gravix::TcpConnection& connection, int conditionCount,
                 bool secure, const std::string& securePassphrase, const std::string& table,
                 const std::string& countColumn, const std::string& key,
                 const std::string& condition, const std::string& key1,
                 const std::string& condition1, const std::string& key2,
                 const std::string& condition2, const std::string& key3,
                 const std::string& condition3);

// Reads the summary of experiment `id` from xp_tbl into `summary` (empty
// when it is NULL or no row has that id; untouched when xp_tbl has no row
// with an experimentid). Returns false, after an event-log entry, when the
// database file is missing or SQLite fails. Holds SummaryQuerySection.
bool LoadSummaryFromXDB(TGravix& module, const std::string& id, std::string& summary);
