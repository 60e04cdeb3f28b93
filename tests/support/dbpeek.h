// Reads a lab database directly through SQLite, apart from the code under
// test, so that end-to-end tests can compute the answers the server must give
// and check what it wrote. Safe from any thread (each call opens its own
// connection and closes it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gravix::test {

// One row; a NULL value is nullopt.
using PeekRow = std::vector<std::optional<std::string>>;

// Runs `sql` on the database file `path` and returns every row, waiting up
// to 10 s for locks. The file is opened for writing (never created) so that a
// journal left by a killed writer is rolled back first, as any next user of
// the file would. Throws std::runtime_error on any SQLite failure.
std::vector<PeekRow> PeekRows(const std::string& path, const std::string& sql);

// The result stream the server sends for rows of a record query: the row
// count, then (when there are rows) the column count and every value as a
// counted string, NULL as the empty text.
std::string RecordStream(const std::vector<PeekRow>& rows);

// The first value of the first row of `sql`, or nullopt when there is none
// or it is NULL.
std::optional<std::string> PeekValue(const std::string& path, const std::string& sql);

}  // namespace gravix::test
