// Reading what a running gravixsrv wrote, for end-to-end tests: its event log
// entries and its debug log lines, a poll-with-deadline helper, and a guard
// for tests that need the service's default port. Not shared between threads.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/uniquefd.h"

namespace gravix::test {

// Whether `text` has the shape `pattern`: the same length, a decimal digit
// wherever the pattern has 'd', and the pattern's character everywhere else.
bool MatchesShape(std::string_view text, std::string_view pattern);

// The entries of an event log file without their time stamps, e.g.
// "ERROR Gravix: -101". A line without a well-formed stamp is returned whole,
// prefixed with "MALFORMED: ", so that a test comparing entries sees it.
std::vector<std::string> EventEntries(const std::string& eventLogText);

// How often `entry` occurs among `entries`.
int CountOf(const std::vector<std::string>& entries, const std::string& entry);

// The messages of a debug log text: each line must read
// "<message>->Socket Debug->HH:MM:SS" and end with CR LF; a line that does
// not is returned prefixed with "MALFORMED: ".
std::vector<std::string> DebugMessages(const std::string& debugLogText);

// Calls `condition` until it returns true or `limit` passes; its last result.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// Serialises the tests that run the service on its default port 51007 (a
// settings table without a row, or no database at all) through a lock file
// in /tmp, and waits until nothing else listens there. available() is false
// when the port stayed taken by some other program for `limit`.
class DefaultPortGuard {
 public:
  explicit DefaultPortGuard(std::chrono::milliseconds limit = std::chrono::milliseconds(120000));
  DefaultPortGuard(const DefaultPortGuard&) = delete;
  DefaultPortGuard& operator=(const DefaultPortGuard&) = delete;
  bool available() const { return available_; }

 private:
  UniqueFd fd_;  // holds the lock file's lock
  bool available_ = false;
};

// True when nothing accepts TCP connections on 127.0.0.1:port and the port
// can be bound.
bool PortIsFree(int port);

}  // namespace gravix::test
