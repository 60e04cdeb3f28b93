// Figures of a running process read from /proc, for end-to-end tests that
// check that a server gives back its threads and memory. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace gravix::test {

// The number of threads of `pid`, or nullopt when the process is gone.
std::optional<int> ThreadCount(pid_t pid);

// The resident set size of `pid` in bytes, or nullopt when it is gone.
std::optional<std::int64_t> ResidentBytes(pid_t pid);

// Polls until `pid` has `threads` threads or fewer, or `limit` passes;
// returns the last count read (nullopt when the process is gone).
std::optional<int> WaitForThreadCount(pid_t pid, int threads,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// Polls until the thread count of `pid` reads the same for `quiet` in a row,
// or `limit` passes, and returns it: the count of a server at rest.
std::optional<int> SettledThreadCount(
    pid_t pid, std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace gravix::test
