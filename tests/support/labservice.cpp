/*
 * Test helpers that check gravixsrv against its own database. QueryRows reads a database through
 * SQLite directly, ExpectedStream turns those rows into the bytes the service should send, and
 * ReadStream collects the bytes actually received through a RawClient, so a test compares two
 * strings. LabService owns a temporary folder, a free port, the database made there and the server
 * process, built in that order.
 */
#include "tests/support/labservice.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/labdb.h"
#include "tests/support/servicelogs.h"

namespace gravix::test {

std::vector<SqlRow> QueryRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    // A handle that failed to open still needs closing, and sqlite3_close accepts null.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + error);
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, sqlite3_close);
  sqlite3_busy_timeout(db, 30000);
  std::vector<SqlRow> rows;
  const char* tail = sql.c_str();
  while (*tail != '\0') {
    sqlite3_stmt* stmt = nullptr;
    // tail advances past each statement, so "update ...; select ..." runs both, and because rows
    // is cleared per statement only the last one's rows are returned.
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
      throw std::runtime_error("cannot prepare [" + sql + "]: " + sqlite3_errmsg(db));
    }
    if (stmt == nullptr) continue;  // white space or a comment
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(stmt, sqlite3_finalize);
    rows.clear();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      SqlRow row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        if (text == nullptr) {
          row.emplace_back(std::nullopt);
        } else {
          // Using the byte count keeps zero bytes inside the value.
          row.emplace_back(std::string(text, sqlite3_column_bytes(stmt, i)));
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw std::runtime_error("[" + sql + "] failed: " + sqlite3_errmsg(db));
  }
  return rows;
}

std::string Item(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Big-endian: Item(258) gives the bytes 00 00 01 02, and a negative value keeps its
  // two's-complement bits.
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::string Counted(const std::string& text) {
  return Item(static_cast<std::int32_t>(text.size())) + text;
}

std::string ExpectedStream(const std::vector<SqlRow>& rows, int columns) {
  std::string out = Item(static_cast<std::int32_t>(rows.size()));
  if (rows.empty()) return out;
  out += Item(columns);
  for (const SqlRow& row : rows) {
    for (const std::optional<std::string>& value : row) {
      out += Counted(value ? std::string(value->c_str()) : std::string());
    }
  }
  return out;
}

std::string ReadStream(RawClient& client) {
  const std::int32_t rows = client.ReadInteger();
  std::string out = Item(rows);
  if (rows <= 0) return out;
  const std::int32_t columns = client.ReadInteger();
  out += Item(columns);
  // The product is taken in 64 bits so a large rows times columns cannot overflow.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(rows) * columns; ++i) {
    out += Counted(client.ReadCountedString());
  }
  return out;
}

LabService::LabService(std::vector<std::string> labArgs,
                       const std::function<void(const std::string&)>& prepare)
    : port_(FindFreePort()) {
  labArgs.push_back("--port");
  labArgs.push_back(std::to_string(port_));
  dbPath_ = MakeLabDatabase(dir_.path(), labArgs);
  if (prepare) prepare(dbPath_);
  // The server starts only after prepare has changed the database, with the same folder and port
  // the database was made with.
  server_ = std::make_unique<ServerProcess>(dir_.path(), port_);
  if (!server_->Running()) {
    throw std::runtime_error("gravixsrv did not start; stderr: " + server_->StderrText());
  }
}

// Members go in reverse order: the server first, the folder last.
LabService::~LabService() = default;

std::unique_ptr<RawClient> LabService::Connect() {
  auto client = std::make_unique<RawClient>(port_);
  const std::int32_t reply = client->Handshake("ravenbox");
  if (reply != 0) throw std::runtime_error("handshake refused with " + std::to_string(reply));
  return client;
}

std::vector<std::string> LabService::Events() const {
  return EventEntries(server_->EventLogText());
}

std::vector<std::string> LabService::Debug() const {
  return DebugMessages(server_->DebugLogText());
}

}  // namespace gravix::test
