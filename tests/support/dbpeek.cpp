/*
 * Each call opens its own connection to an existing file, prepares and steps the statement, and
 * copies every column of every row as text, keeping NULL apart as nullopt. RecordStream encodes
 * such rows as big-endian 32-bit counts followed by texts, and PeekValue takes the first cell of
 * PeekRows. The connection and statement are held by unique_ptr with closing deleters, so every
 * throw closes them.
 */
#include "tests/support/dbpeek.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace gravix::test {

namespace {

// Writes the value as four bytes, most significant first: 258 gives 00 00 01 02. A negative value
// goes through its uint32 form, so -1 gives four 0xFF bytes.
void AppendInteger(std::string& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  out += static_cast<char>(u >> 24);
  out += static_cast<char>(u >> 16);
  out += static_cast<char>(u >> 8);
  out += static_cast<char>(u);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

}  // namespace

std::vector<PeekRow> PeekRows(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Wrapped before rc is checked because SQLite may hand back a handle even when the open fails,
  // and that handle still has to be closed.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  // A lock held elsewhere makes each step wait up to 10 s before it reports SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 10000);
  sqlite3_stmt* rawStmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
  }
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(rawStmt);
  std::vector<PeekRow> rows;
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
    PeekRow row;
    // Every type is read through sqlite3_column_text, so numbers come back in their text form. The
    // length comes from sqlite3_column_bytes, called after the text, so zero bytes inside a value
    // are kept.
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
      if (text == nullptr) {
        row.emplace_back();
      } else {
        row.emplace_back(std::string(text, sqlite3_column_bytes(stmt.get(), i)));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string RecordStream(const std::vector<PeekRow>& rows) {
  std::string out;
  AppendInteger(out, static_cast<std::int32_t>(rows.size()));
  if (rows.empty()) return out;
  // The column count is taken from the first row only, since all rows of one statement share it.
  // Example: rows {"ab"} and {NULL} give 00000002 00000001 00000002 'a' 'b' 00000000.
  AppendInteger(out, static_cast<std::int32_t>(rows.front().size()));
  for (const PeekRow& row : rows) {
    for (const auto& value : row) {
      // The server sends a value as a zero-terminated text: it ends at its
      // first zero byte.
      const std::string text = value ? std::string(value->c_str()) : std::string();
      AppendInteger(out, static_cast<std::int32_t>(text.size()));
      out += text;
    }
  }
  return out;
}

std::optional<std::string> PeekValue(const std::string& path, const std::string& sql) {
  std::vector<PeekRow> rows = PeekRows(path, sql);
  // A result with no rows or no columns gives nullopt here; a NULL first cell gives nullopt
  // through the optional itself.
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

}  // namespace gravix::test
