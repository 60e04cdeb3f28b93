// The record queries behind GET: LoadRecords streams the rows of one table
// that match up to four equality conditions into a record sink (a client's
// connection); LoadSummary reads the summary of one experiment. Each
// call opens its own connection to the database at the context's
// databasePath and closes it before it returns.
//
// Threading: called on a connection's thread. LoadRecords holds its section
// (the command context's recordQuerySection) while it reads the database; of a
// result, what the sink takes at once goes out meanwhile, and the rest, when
// small enough to be held in memory, after the section is released; a
// larger one is written to the sink under it. LoadSummary holds its
// section (summaryQuerySection). While holding them they take the cipher's
// and the debug log's locks (decryption, debug lines), one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/tcpserver.h"
#include "platform/posix/mutex.h"
#include "server/querycontext.h"
#include "server/recordbufferbudget.h"

namespace gravix {

class SqliteDb;

// Where a record stream goes. One per request, used on its thread.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // False once the receiver is gone (a client's connection closed, for
  // instance by the service's stop).
  virtual bool Connected() const = 0;
  // Called before the first Write of a stream and after the last: the sink
  // may bound the time the stream takes in between.
  virtual void BeginStream() = 0;
  virtual void EndStream() noexcept = 0;
  // Sends all of `bytes`; throws when it cannot.
  virtual void Write(std::string_view bytes) = 0;
  // Sends the part of `bytes` that can go without waiting, possibly none,
  // and returns its size; throws when the receiver is gone.
  virtual std::size_t TrySend(std::string_view bytes) = 0;
};

// The limits LoadRecords applies to its writes to a client, so that a client
// that stops reading cannot hold the record query section and the database's read
// lock: a write that makes no progress for `stall` fails, and so does a
// stream not sent whole within `total`. The connection is then closed.
struct RecordStreamLimits {
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds total{300000};
};

// A client's connection as a record sink; the limits hold from BeginStream
// to EndStream.
class ConnectionRecordSink : public RecordSink {
 public:
  ConnectionRecordSink(TcpConnection& connection, const RecordStreamLimits& limits)
      : connection_(connection), limits_(limits) {}
  bool Connected() const override;
  void BeginStream() override;
  void EndStream() noexcept override;
  void Write(std::string_view bytes) override;
  std::size_t TrySend(std::string_view bytes) override;

 private:
  TcpConnection& connection_;
  const RecordStreamLimits limits_;
};

// Collects the items of a result stream and sends them in large writes
// instead of two per value. The bytes on the wire are the same as item by
// item. Not thread-safe: one stream per request.
class RecordStream {
 public:
  // Sends once this many bytes are held (when not holding the whole result).
  static constexpr std::size_t kFlushThreshold = 64 * 1024;

  explicit RecordStream(RecordSink& sink);
  // A stream that never waits for its sink before Flush: it holds in
  // memory what the sink does not take at once (tried whenever a chunk of
  // it is full), while that stays within `maxHeld` bytes and `budget`
  // grants them. Once either runs out it sends what it holds and goes on as
  // the stream above. The bytes are given back to `budget` at Flush or
  // destruction; `budget` must outlive the stream.
  RecordStream(RecordSink& sink, RecordBufferBudget& budget, std::size_t maxHeld);
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  ~RecordStream();

  // Append one item; may send what is held (throws what the sink's Write
  // throws).
  void WriteIntegerItem(std::int32_t value);
  void WriteCountedString(std::string_view text);

  // Sends everything held and ends holding. Callers flush before any reply
  // code and on every failure path, so that the values before an error code
  // reach the client.
  void Flush();
  // True while the stream has not waited for its sink: what the sink did
  // not take at once is all in memory.
  bool Holding() const { return holding_; }
  // The bytes handed to the sink so far.
  std::uint64_t BytesSent() const { return sent_; }

 private:
  // Makes room for `more` held bytes; false when the result may not grow so
  // far in memory.
  bool HoldRoomFor(std::size_t more);
  // Appends to the held result. REQUIRES: HoldRoomFor(bytes.size()) was
  // true.
  void Hold(std::string_view bytes);
  // Sends the held chunks from the front: while `wait`, all of them, else
  // the part the sink takes at once. Without `wait`, every held chunk must
  // be full.
  void SendHeld(bool wait);
  // Sends what is held and streams from now on.
  void StopHolding();
  void GiveBack() noexcept;

  RecordSink& sink_;
  RecordBufferBudget* const budget_ = nullptr;
  const std::size_t maxHeld_ = 0;
  bool holding_ = false;
  // Taken from budget_ for the held result.
  std::size_t reserved_ = 0;
  // The part of the result not sent yet: `frontSent_` bytes of the first
  // chunk are sent; the chunks are full but the last, which holds
  // `lastFill_` bytes. `heldSize_` counts the unsent bytes.
  std::deque<RecordBufferBudget::Chunk> held_;
  std::size_t frontSent_ = 0;
  std::size_t heldSize_ = 0;
  std::size_t lastFill_ = 0;
  // What waits to be streamed, once not holding.
  std::string buffer_;
  std::uint64_t sent_ = 0;
};

// Whether at least one row of `table` has a non-NULL `column` ("*": whether
// the table has a row at all): the answer of "select count(column) from
// 'table';" being above 0, found without counting every row. A column text
// that is no plain name is answered by that count query itself, so every
// text keeps the outcome, errors and their codes included. Throws
// SqliteError.
bool HasNonNullValue(SqliteDb& db, const std::string& column, const std::string& table);

// `column` of the row of `table` whose experimentid is `id` ("" when that
// row or its value is missing), read only when some row of the table has an
// experimentid; `out` is left as it is otherwise. `table` and `column` are
// plain names of ours; `id` is quoted. Throws SqliteError.
void ReadExperimentText(SqliteDb& db, const char* table, const char* column, const std::string& id,
                        std::string& out);

// Which rows a record query streams: those of `table` that match every
// key = value condition (at most four), and `countColumn`, whose non-NULL
// values tell whether the table has any row worth reading. Keys and the
// count column go into the SQL bare; the table and the values quoted.
struct RecordQuery {
  struct Condition {
    std::string key;
    std::string value;
  };
  static constexpr std::size_t kMaxConditions = 4;

  std::string table;
  std::string countColumn;
  std::vector<Condition> conditions;
};

// Streams the rows `query` selects: the row count R, and when R > 0 the
// column count C and R x C counted strings (NULL as the empty text). Both
// passes over the rows run in one read transaction, so R is exactly the
// number of rows sent.
// Under `section` the result goes out as far as the sink takes it without
// waiting; the rest, while it stays within the context's MaxBufferedResult
// bytes and the shared budget of held results grants them, is held in
// memory and sent after `section` is released; beyond that the result is
// sent under it.
// The writes are bounded by the sink's stream limits either way. SQLite
// work beyond the context's statement time limit, or cut short by a stop,
// fails as any SQLite failure (code 9).
// With `secure` set and the table exactly "xpmeasure_tbl", values of the
// column "wellmeasure" are decrypted under `securePassphrase` before they
// are sent. Returns false (after an event-log entry, having sent what was
// already streamed) when the database file is missing or SQLite fails;
// failures of the sink or of a decryption propagate, after the streamed
// values were sent where the sink allows. Throws SocketError, touching
// nothing, when the sink was disconnected (the service stopping) while the
// call waited for `section`. `betweenPasses`, when set, runs after the row
// count is known and before the rows are read again.
// REQUIRES: at most kMaxConditions conditions.
bool LoadRecords(const QueryContext& context, Mutex& section, RecordSink& sink,
                 const std::function<void()>& betweenPasses, const RecordQuery& query, bool secure,
                 const std::string& securePassphrase) EXCLUDES(section);

// Reads the summary of experiment `id` from xp_tbl into `summary` (empty
// when it is NULL or no row has that id; untouched when xp_tbl has no row
// with an experimentid). Returns false, after an event-log entry, when the
// database file is missing or SQLite fails. Holds `section`.
bool LoadSummary(const QueryContext& context, Mutex& section, const std::string& id,
                 std::string& summary) EXCLUDES(section);

}  // namespace gravix
