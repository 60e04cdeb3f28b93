// The process's figures read from /proc.
#include "platform/posix/processfigures.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace gravix {

namespace {

// The whole file, or nullopt when it cannot be read. /proc files report a
// size of 0, so they are read as a stream to their end.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view word) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  if (result.ec != std::errc() || result.ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

// The blank-separated words of `text`, the first `count` of them at most.
std::vector<std::string_view> Words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (words.size() < count) {
    pos = text.find_first_not_of(" \t\n", pos);
    if (pos == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", pos), text.size());
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Open descriptors: the entries of `folder` except "." and "..", less the
// one this listing holds itself.
std::optional<double> CountOpenFds(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  const std::string own = std::to_string(::dirfd(dir.get()));
  double count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == own) continue;
    ++count;
  }
  return count;
}

}  // namespace

std::optional<ProcStatTicks> ParseProcStat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // After the name: state (field 3) first; utime and stime are fields 14
  // and 15, starttime field 22.
  const std::vector<std::string_view> words = Words(text.substr(close + 1), 20);
  if (words.size() < 20) return std::nullopt;
  const auto user = ParseUnsigned(words[11]);
  const auto system = ParseUnsigned(words[12]);
  const auto start = ParseUnsigned(words[19]);
  if (!user || !system || !start) return std::nullopt;
  return ProcStatTicks{*user, *system, *start};
}

std::optional<double> BootTimeSeconds() {
  timespec wall{};
  timespec sinceBoot{};
  if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
    return std::nullopt;
  }
  const auto seconds = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  return seconds(wall) - seconds(sinceBoot);
}

std::optional<std::uint64_t> ParseResidentPages(std::string_view text) {
  const std::vector<std::string_view> words = Words(text, 2);
  if (words.size() < 2) return std::nullopt;
  return ParseUnsigned(words[1]);
}

ProcessFigures ReadProcessFigures(const std::string& procRoot) {
  ProcessFigures figures;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  try {
    const std::optional<std::string> stat = ReadWhole(procRoot + "/self/stat");
    const std::optional<ProcStatTicks> ticks = stat ? ParseProcStat(*stat) : std::nullopt;
    if (ticks && ticksPerSecond > 0) {
      const auto perSecond = static_cast<double>(ticksPerSecond);
      figures.cpuSeconds = static_cast<double>(ticks->userTicks + ticks->systemTicks) / perSecond;
      if (const std::optional<double> boot = BootTimeSeconds()) {
        figures.startTimeSeconds =
            static_cast<double>(*boot) + static_cast<double>(ticks->startTicks) / perSecond;
      }
    }
    const std::optional<std::string> statm = ReadWhole(procRoot + "/self/statm");
    const std::optional<std::uint64_t> pages = statm ? ParseResidentPages(*statm) : std::nullopt;
    if (pages && pageSize > 0) {
      figures.residentBytes = static_cast<double>(*pages) * static_cast<double>(pageSize);
    }
    figures.openFds = CountOpenFds(procRoot + "/self/fd");
  } catch (const std::exception&) {
    // Out of memory while reading: the figures not read yet stay unset.
  }
  return figures;
}

}  // namespace gravix
