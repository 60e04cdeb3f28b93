// Figures of the running process as the kernel keeps them under /proc: its
// start time, resident memory, CPU time and open descriptors. Each figure is
// read afresh on every call; one whose /proc entry cannot be read or parsed
// is left unset rather than guessed. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gravix {

struct ProcessFigures {
  // When the process started, in seconds since the Unix epoch.
  std::optional<double> startTimeSeconds;
  // Resident set size in bytes.
  std::optional<double> residentBytes;
  // User plus system CPU time, in seconds.
  std::optional<double> cpuSeconds;
  // Open file descriptors.
  std::optional<double> openFds;
};

// The fields of a process's "stat" file that the figures use, in clock
// ticks.
struct ProcStatTicks {
  std::uint64_t userTicks = 0;
  std::uint64_t systemTicks = 0;
  std::uint64_t startTicks = 0;  // after boot
};

// Pure. The ticks of a "stat" file's text; nullopt when it is malformed. The
// command name in parentheses may hold blanks and parentheses itself, so the
// fields are counted from its last closing parenthesis.
std::optional<ProcStatTicks> ParseProcStat(std::string_view text);
// When the system booted, in seconds since the Unix epoch: the wall clock
// less the time since boot, both read now. Taken from the clocks rather
// than /proc/stat, which a hardened service does not see (its /proc shows
// processes only) and which holds whole seconds only.
std::optional<double> BootTimeSeconds();
// Pure. The resident pages (second field) of a "statm" file's text.
std::optional<std::uint64_t> ParseResidentPages(std::string_view text);

// Reads the figures of the calling process from `procRoot` ("/proc", or a
// folder laid out like it): `procRoot`/self/stat, /self/statm and /self/fd;
// the start time counts from BootTimeSeconds(). Never throws.
ProcessFigures ReadProcessFigures(const std::string& procRoot = "/proc");

}  // namespace gravix
