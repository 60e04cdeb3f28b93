/*
 * Reads figures of a process from /proc/<pid>/status and polls them over time. StatusField finds a
 * named line and parses its first number; ThreadCount and ResidentBytes build on it, and the two
 * waiting functions poll ThreadCount every 50 ms until their condition holds or their limit
 * passes.
 */
#include "tests/support/processstats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace gravix::test {

namespace {

// The value of a "Name:   value ..." line of /proc/<pid>/status.
std::optional<std::int64_t> StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matching "Name:" with its colon stops a name from matching a longer field that starts with
    // it.
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream fields(line.substr(name.size() + 1));
    std::int64_t value = 0;
    if (fields >> value) return value;
  }
  return std::nullopt;
}

constexpr std::chrono::milliseconds kPollStep{50};

}  // namespace

std::optional<int> ThreadCount(pid_t pid) {
  auto threads = StatusField(pid, "Threads");
  if (!threads) return std::nullopt;
  return static_cast<int>(*threads);
}

std::optional<std::int64_t> ResidentBytes(pid_t pid) {
  auto kib = StatusField(pid, "VmRSS");
  if (!kib) return std::nullopt;
  // VmRSS is given in kB: "VmRSS: 2048 kB" becomes 2097152.
  return *kib * 1024;
}

std::optional<int> WaitForThreadCount(pid_t pid, int threads, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = ThreadCount(pid);
    // A process that is gone returns nullopt at once instead of waiting out the limit.
    if (!now || *now <= threads || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::optional<int> SettledThreadCount(pid_t pid, std::chrono::milliseconds quiet,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto last = ThreadCount(pid);
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kPollStep);
    auto now = ThreadCount(pid);
    if (!now) return now;
    const auto t = std::chrono::steady_clock::now();
    // Any change restarts the quiet period: with quiet at 500 ms, the count must read the same
    // across samples spanning at least 500 ms.
    if (now != last) {
      last = now;
      since = t;
    } else if (t - since >= quiet) {
      return now;
    }
    if (t >= deadline) return now;
  }
}

}  // namespace gravix::test
