// The record queries of GET and their result stream.
#include "server/recordqueries.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "common/passphrasekey.h"
#include "common/sqlitedb.h"
#include "protocol/items.h"
#include "server/databaseoperation.h"

namespace gravix {

bool ConnectionRecordSink::Connected() const { return connection_.Connected(); }

void ConnectionRecordSink::BeginStream() {
  connection_.SetSendStallLimit(limits_.stall);
  connection_.SetSendTimeLimit(limits_.total);
}

void ConnectionRecordSink::EndStream() noexcept {
  connection_.SetSendStallLimit(std::chrono::milliseconds(0));
  connection_.ClearSendTimeLimit();
}

void ConnectionRecordSink::Write(std::string_view bytes) { connection_.Write(bytes); }

std::size_t ConnectionRecordSink::TrySend(std::string_view bytes) {
  return connection_.TryWrite(bytes);
}

RecordStream::RecordStream(RecordSink& sink) : sink_(sink) {
  buffer_.reserve(kFlushThreshold + 1024);
}

RecordStream::RecordStream(RecordSink& sink, RecordBufferBudget& budget, std::size_t maxHeld)
    : sink_(sink), budget_(&budget), maxHeld_(maxHeld), holding_(true) {}

RecordStream::~RecordStream() { GiveBack(); }

bool RecordStream::HoldRoomFor(std::size_t more) {
  const std::size_t need = heldSize_ + more;
  if (need <= reserved_) return true;
  if (need > maxHeld_) return false;
  // Taken in whole steps, doubling, so that a growing result is not
  // accounted item by item; small first, as most results are.
  constexpr std::size_t kStep = 4096;
  const std::size_t least = std::min(maxHeld_, (need + kStep - 1) / kStep * kStep);
  std::size_t want = std::min(maxHeld_, std::max(least, 2 * reserved_));
  if (!budget_->TryTake(want - reserved_)) {
    want = least;
    if (!budget_->TryTake(want - reserved_)) return false;
  }
  reserved_ = want;
  return true;
}

void RecordStream::Hold(std::string_view bytes) {
  constexpr std::size_t kChunk = RecordBufferBudget::kChunkSize;
  assert(heldSize_ + bytes.size() <= reserved_);
  while (!bytes.empty()) {
    // A chunk just filled: the client may read it while the rest is read,
    // in one attempt per chunk, which never waits.
    if (!held_.empty() && lastFill_ == kChunk) SendHeld(false);
    if (held_.empty() || lastFill_ == kChunk) {
      held_.push_back(budget_->TakeChunk());
      lastFill_ = 0;
    }
    const std::size_t n = std::min(bytes.size(), kChunk - lastFill_);
    std::memcpy(held_.back().get() + lastFill_, bytes.data(), n);
    lastFill_ += n;
    heldSize_ += n;
    bytes.remove_prefix(n);
  }
}

void RecordStream::StopHolding() {
  Flush();
  buffer_.reserve(kFlushThreshold + 1024);
}

void RecordStream::SendHeld(bool wait) {
  constexpr std::size_t kChunk = RecordBufferBudget::kChunkSize;
  assert(wait || held_.empty() || lastFill_ == kChunk);
  while (!held_.empty()) {
    const std::size_t size = held_.size() > 1 ? kChunk : lastFill_;
    const std::string_view rest(held_.front().get() + frontSent_, size - frontSent_);
    std::size_t n = rest.size();
    if (wait) {
      sink_.Write(rest);
    } else {
      n = sink_.TrySend(rest);
    }
    sent_ += n;
    heldSize_ -= n;
    frontSent_ += n;
    if (frontSent_ < size) return;  // the sink takes no more now
    budget_->GiveChunk(std::move(held_.front()));
    held_.pop_front();
    frontSent_ = 0;
  }
  lastFill_ = 0;
}

void RecordStream::GiveBack() noexcept {
  for (RecordBufferBudget::Chunk& chunk : held_) budget_->GiveChunk(std::move(chunk));
  held_.clear();
  frontSent_ = 0;
  heldSize_ = 0;
  lastFill_ = 0;
  if (reserved_ == 0) return;
  budget_->Give(reserved_);
  reserved_ = 0;
}

void RecordStream::WriteIntegerItem(std::int32_t value) {
  if (holding_) {
    if (HoldRoomFor(kIntegerItemSize)) {
      std::string item;  // four bytes: no allocation
      AppendIntegerItem(item, value);
      Hold(item);
      return;
    }
    StopHolding();
  }
  AppendIntegerItem(buffer_, value);
  if (buffer_.size() >= kFlushThreshold) Flush();
}

void RecordStream::WriteCountedString(std::string_view text) {
  if (holding_) {
    if (HoldRoomFor(kIntegerItemSize + text.size())) {
      std::string length;
      AppendIntegerItem(length, static_cast<std::int32_t>(text.size()));
      Hold(length);
      Hold(text);
      return;
    }
    StopHolding();
  }
  AppendIntegerItem(buffer_, static_cast<std::int32_t>(text.size()));
  if (buffer_.size() + text.size() >= kFlushThreshold) {
    // A long value goes out straight from where it lies, without a copy.
    Flush();
    sink_.Write(text);
    sent_ += text.size();
    return;
  }
  buffer_.append(text);
}

void RecordStream::Flush() {
  holding_ = false;
  // Chunks sent by a Flush that failed later are gone from held_.
  SendHeld(true);
  GiveBack();
  if (!buffer_.empty()) {
    sink_.Write(buffer_);
    sent_ += buffer_.size();
    buffer_.clear();
  }
}

namespace {

// A text the count query would read as a plain column name.
bool IsPlainName(const std::string& text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

}  // namespace

bool HasNonNullValue(SqliteDb& db, const std::string& column, const std::string& table) {
  // count(x) counts the rows where x is not NULL, so "is there one" is the
  // same question as "is some x not NULL", which SQLite answers at the
  // first such row instead of after the last.
  SqliteBuffer sql;
  if (column == "*") {
    sql.Format("select exists(select 1 from '%q');", table.c_str());
  } else if (IsPlainName(column)) {
    sql.Format("select exists(select 1 from '%q' where %q is not null);", table.c_str(),
               column.c_str());
  } else {
    sql.Format("select count(%q) from '%q';", column.c_str(), table.c_str());
  }
  return db.ExecuteScalar(sql) >= 1;
}

void ReadExperimentText(SqliteDb& db, const char* table, const char* column, const std::string& id,
                        std::string& out) {
  if (!HasNonNullValue(db, "experimentid", table)) return;
  SqliteBuffer sql;
  sql.Format("select %s from %s where experimentid = '%q';", column, table, id.c_str());
  SqliteQuery query = db.ExecuteQuery(sql);
  out = query.FieldTextOr(column, "");
  query.Finalize();
}

}  // namespace gravix

namespace {

// Keeps the sink's stream limits for one request.
class SendLimitScope {
 public:
  explicit SendLimitScope(gravix::RecordSink& sink) : sink_(sink) { sink_.BeginStream(); }
  ~SendLimitScope() { sink_.EndStream(); }
  SendLimitScope(const SendLimitScope&) = delete;
  SendLimitScope& operator=(const SendLimitScope&) = delete;

 private:
  gravix::RecordSink& sink_;
};

// Sends what the stream holds while another failure is on its way out; a
// send that fails as well must not replace that failure.
void FlushQuietly(gravix::RecordStream& stream) {
  try {
    stream.Flush();
  } catch (const std::exception&) {
    // The connection is gone; the original failure says more.
  }
}

const gravix::OperationEvents kRecordQueryEvents = {"Gravix LoadFromXDB can't find database file",
                                                    "Gravix LoadFromXDB SQLite exception: "};
const gravix::OperationEvents kSummaryReadEvents = {
    "Gravix LoadSummaryFromXDB can't find database file",
    "Gravix LoadSummaryFromXDB SQLite exception: "};

const char* RowQueryFormat(std::size_t conditionCount) {
  switch (conditionCount) {
    case 0:
      return "select * from '%q';";
    case 1:
      return "select * from '%q' where %q='%q';";
    case 2:
      return "select * from '%q' where %q = '%q' and %q = '%q';";
    case 3:
      return "select * from '%q' where %q = '%q' and %q = '%q' and %q = '%q';";
    default:
      return "select * from '%q' where %q = '%q' and %q = '%q' and %q = '%q' and %q = '%q';";
  }
}

// Reads the result of a record query into `stream` through `db`, open, and
// returns its row count. Every return ends the read transaction, so no lock
// outlives it; the caller holds the record section, flushes the stream and
// closes `db`.
std::int32_t ReadRecords(const gravix::QueryContext& context, gravix::SqliteDb& db,
                         gravix::RecordStream& stream, const gravix::RecordQuery& request,
                         bool secure, const std::string& securePassphrase,
                         const std::function<void()>& betweenPasses) {
  const bool debug = context.debugOn;
  const std::string& table = request.table;
  // The count and both passes read one snapshot: a writer in another
  // process cannot change the table between them, so the announced row
  // count is the number of rows that follow.
  db.ExecuteStatement("begin transaction;");
  if (!gravix::HasNonNullValue(db, request.countColumn, table)) {
    db.ExecuteStatement("commit transaction;");
    stream.WriteIntegerItem(0);
    return 0;
  }

  // The format names as many pairs as there are conditions; the texts of
  // the absent ones are empty and not read.
  const std::string none;
  auto key = [&](std::size_t i) -> const std::string& {
    return i < request.conditions.size() ? request.conditions[i].key : none;
  };
  auto value = [&](std::size_t i) -> const std::string& {
    return i < request.conditions.size() ? request.conditions[i].value : none;
  };
  gravix::SqliteBuffer sql;
  sql.Format(RowQueryFormat(request.conditions.size()), table.c_str(), key(0).c_str(),
             value(0).c_str(), key(1).c_str(), value(1).c_str(), key(2).c_str(), value(2).c_str(),
             key(3).c_str(), value(3).c_str());

  gravix::SqliteQuery query = db.ExecuteQuery(sql);
  std::int32_t rows = 0;
  while (!query.AtEnd()) {
    ++rows;
    query.Next();
  }
  stream.WriteIntegerItem(rows);
  if (debug) context.log.WriteDebugLog("SEND: " + std::to_string(rows));
  if (rows == 0) {
    query.Finalize();
    db.ExecuteStatement("commit transaction;");
    return 0;
  }
  const int columns = query.FieldCount();
  stream.WriteIntegerItem(columns);
  if (debug) context.log.WriteDebugLog("SEND: " + std::to_string(columns));
  query.Finalize();

  if (betweenPasses) betweenPasses();

  query = db.ExecuteQuery(sql);
  if (secure && debug) context.log.WriteDebugLog("SECURE FLAG SET");
  const bool decrypting = secure && table == "xpmeasure_tbl";
  // Every value of the stream is decrypted under the one passphrase, so its
  // key is generated once, not per value.
  std::optional<gravix::PassphraseKey> measureKey;
  if (decrypting) measureKey.emplace(context.cipher.DerivePassphraseKey(securePassphrase));
  std::string plain;
  for (; !query.AtEnd(); query.Next()) {
    for (int i = 0; i < columns; ++i) {
      std::string_view text = query.FieldTextOr(i, "");
      if (decrypting) {
        const char* name = query.FieldName(i);
        if (debug) context.log.WriteDebugLog(name);
        if (std::string_view(name) == "wellmeasure") {
          plain = measureKey->Decrypt(text);
          text = plain;
        }
      }
      stream.WriteCountedString(text);
      if (debug) context.log.WriteDebugLog("SEND: " + std::string(text));
    }
  }
  query.Finalize();
  db.ExecuteStatement("commit transaction;");
  return rows;
}

}  // namespace

namespace gravix {

bool LoadRecords(const QueryContext& context, Mutex& section, RecordSink& sink,
                 const std::function<void()>& betweenPasses, const RecordQuery& query, bool secure,
                 const std::string& securePassphrase) {
  assert(query.conditions.size() <= RecordQuery::kMaxConditions);
  // On success the database is closed after the result has gone out, its
  // read transaction already ended, so the client need not wait for the
  // close. On a failure, whose transaction may still be open, it is closed
  // before anything is sent.
  SqliteDb db;
  // Both outlive the section: a held result is sent after it is released,
  // under the same send limits as one streamed under it.
  std::optional<SendLimitScope> limits;
  RecordStream stream(sink, context.limits.RecordBuffers(), context.limits.MaxBufferedResult());
  std::int32_t rows = 0;
  bool read = false;
  try {
    const auto queued = std::chrono::steady_clock::now();
    MutexLock lock(section);
    context.metrics.RecordSectionWaited(std::chrono::steady_clock::now() - queued);
    // A request that queued here while the service stopped must not start
    // on the database: the stop waits only so long for this thread.
    if (!sink.Connected()) throw SocketError("Connection closed before the request ran.");
    read = RunDatabaseOperation(context, kRecordQueryEvents, db, [&](SqliteDb& open) {
      limits.emplace(sink);
      rows = ReadRecords(context, open, stream, query, secure, securePassphrase, betweenPasses);
      return true;
    });
  } catch (...) {
    db.Close();
    FlushQuietly(stream);
    throw;
  }
  if (!read) {
    // The section is released by now; what was read before the failure
    // still goes out ahead of the caller's reply code.
    FlushQuietly(stream);
    return false;
  }
  stream.Flush();
  context.metrics.RecordsStreamed(static_cast<std::uint64_t>(rows), stream.BytesSent());
  return true;
}

bool LoadSummary(const QueryContext& context, Mutex& section, const std::string& id,
                 std::string& summary) {
  MutexLock lock(section);
  return RunDatabaseOperation(context, kSummaryReadEvents, [&](SqliteDb& db) {
    ReadExperimentText(db, "xp_tbl", "summary", id, summary);
    return true;
  });
}

}  // namespace gravix
