// The limits the server sets against hostile or broken clients, with their
// defaults. Tests shorten them for a run through the environment variable
// GRAVIX_TEST_LIMITS, read once at start; a build never changes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gravix {

// The variable that shortens the limits for a test run.
inline constexpr const char* kServerLimitsVariable = "GRAVIX_TEST_LIMITS";

struct ServerLimits {
  // Guessing: after guessFreeRejections rejected handshakes from one address
  // within guessWindow, each further rejection is answered only after a
  // delay that starts at guessFirstDelay and doubles up to guessMaxDelay. At
  // most guessTableSize addresses are remembered (the oldest go first).
  int guessFreeRejections = 5;
  std::chrono::milliseconds guessWindow{60000};
  std::chrono::milliseconds guessFirstDelay{1000};
  std::chrono::milliseconds guessMaxDelay{30000};
  std::size_t guessTableSize = 4096;

  // Floods: connections that have not completed the handshake, in all and
  // from one address; connections of any kind in all. A connection beyond
  // them is closed at once; the refusals are reported at most once per
  // refusedReportInterval.
  int maxUnauthenticated = 64;
  int maxUnauthenticatedPerAddress = 16;
  int maxConnections = 1024;
  std::chrono::milliseconds refusedReportInterval{60000};

  // The time a client has to deliver a counted string it announced: the
  // handshake's two, a password, a passphrase.
  std::chrono::milliseconds countedStringTimeLimit{30000};

  // Time inside SQLite's prepare and step for one request, and the heap
  // SQLite may use in the whole process.
  std::chrono::milliseconds statementTimeLimit{30000};
  std::int64_t sqliteHeapLimit = std::int64_t{256} * 1024 * 1024;

  // Of a record result, what the client does not take at once while its
  // section is held is kept in memory, at most maxBufferedResult encoded
  // bytes, and sent after the section is released, while at most
  // maxBufferedTotal bytes are buffered across all connections.
  std::size_t maxBufferedResult = std::size_t{8} * 1024 * 1024;
  std::size_t maxBufferedTotal = std::size_t{64} * 1024 * 1024;

  // The debug log file is rotated when it would grow beyond this size.
  std::uint64_t debugFileRotateSize = std::uint64_t{16} * 1024 * 1024;
};

// Applies `text` to the defaults: comma-separated name=value pairs, where a
// name is a field of ServerLimits, a duration is given in milliseconds with
// the suffix "Ms" on its name (guessWindowMs=2000) and any other value is a
// plain non-negative number (maxUnauthenticated=4). Returns the limits, or
// nothing with `error` set for an unknown name, a repeated name or a value
// that is not such a number.
std::optional<ServerLimits> ParseServerLimits(std::string_view text, std::string& error);

// The limits for this process: the defaults, changed by GRAVIX_TEST_LIMITS
// when it is set and not empty. Throws std::invalid_argument naming the
// variable and the fault when it cannot be parsed.
ServerLimits ServerLimitsFromEnvironment();

}  // namespace gravix
