// The /proc reader: the parsers on texts the kernel writes (command names
// with blanks and parentheses included), the figures of this very process
// checked against independent sources, and a /proc folder with entries
// missing or malformed, whose figures are left out rather than guessed.
#include "platform/posix/processfigures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

namespace fs = std::filesystem;

// Taken while the test program loads: the process started at most a little
// before this.
const double kLoadedAt =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// A "stat" line of a process named `name` with the given ticks; the other
// fields hold values that must not be taken for them.
std::string StatLine(const std::string& name, int user, int system, long start) {
  return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 900 0 7 0 " + std::to_string(user) + " " +
         std::to_string(system) + " 3 4 20 0 5 0 " + std::to_string(start) +
         " 123456789 2000 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

TEST(ProcessFiguresParse, StatFieldsCountFromTheLastParenthesis) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<ProcStatTicks> ticks;
  };
  const Case cases[] = {
      {"plain", StatLine("gravixsrv", 11, 22, 333), ProcStatTicks{11, 22, 333}},
      {"blanks", StatLine("a b c d e", 1, 2, 3), ProcStatTicks{1, 2, 3}},
      {"parentheses", StatLine(") 9 9 9 (x) 7", 5, 6, 70), ProcStatTicks{5, 6, 70}},
      {"cut short", StatLine("x", 1, 2, 3).substr(0, 60), std::nullopt},
      {"no name", "4242 S 1 2 3", std::nullopt},
      {"negative ticks", StatLine("x", -1, 2, 3), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ProcStatTicks> ticks = ParseProcStat(c.text);
    ASSERT_EQ(ticks.has_value(), c.ticks.has_value());
    if (!ticks) continue;
    EXPECT_EQ(ticks->userTicks, c.ticks->userTicks);
    EXPECT_EQ(ticks->systemTicks, c.ticks->systemTicks);
    EXPECT_EQ(ticks->startTicks, c.ticks->startTicks);
  }
}

TEST(ProcessFiguresParse, ResidentPages) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> pages;
  } statms[] = {
      {"5000 1234 300 10 0 900 0\n", 1234},
      {"5000\n", std::nullopt},
      {"5000 -3 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : statms) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseResidentPages(c.text), c.pages);
  }
}

// VmRSS of /proc/self/status in bytes: the same figure from another file.
double StatusResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return -1;
}

TEST(ProcessFiguresRead, ThisProcessAgreesWithOtherSources) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const ProcessFigures figures = ReadProcessFigures();
  ASSERT_TRUE(figures.startTimeSeconds && figures.residentBytes && figures.cpuSeconds &&
              figures.openFds);
  // Start: about when the program loaded; the kernel counts it in clock
  // ticks.
  EXPECT_LE(*figures.startTimeSeconds, kLoadedAt + 1);
  EXPECT_GT(*figures.startTimeSeconds, kLoadedAt - 120);
  EXPECT_LE(*figures.startTimeSeconds, now + 5);

  // CPU: getrusage counts the same user and system time, finer grained.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  const double rusageSeconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_NEAR(*figures.cpuSeconds, rusageSeconds, 0.1);

  // Resident memory: /proc/self/status says the same in KiB; touching
  // 64 MiB raises it by about that.
  EXPECT_NEAR(*figures.residentBytes, StatusResidentBytes(), 4 << 20);
  std::vector<char> touched(64 << 20, 1);
  const ProcessFigures grown = ReadProcessFigures();
  ASSERT_TRUE(grown.residentBytes);
  EXPECT_GE(*grown.residentBytes - *figures.residentBytes, 60 << 20);
  EXPECT_EQ(touched[touched.size() / 2], 1);

  // Descriptors: three more open, three more counted; the reader's own
  // listing is not among them.
  std::vector<int> opened;
  for (int i = 0; i < 3; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const ProcessFigures more = ReadProcessFigures();
  for (int fd : opened) ::close(fd);
  ASSERT_TRUE(more.openFds);
  EXPECT_EQ(*more.openFds, *figures.openFds + 3);
  EXPECT_EQ(*ReadProcessFigures().openFds, *figures.openFds);
  std::size_t listed = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++listed;
  // The iterator above held one descriptor of its own as well.
  EXPECT_EQ(*figures.openFds, static_cast<double>(listed - 1));
}

TEST(ProcessFiguresRead, EntriesThatCannotBeReadLeaveTheirFiguresOut) {
  const long tick = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  struct Case {
    const char* name;
    bool stat, statm, fd;
    const char* statText;
  };
  const Case cases[] = {
      {"everything", true, true, true, nullptr},
      {"no stat", false, true, true, nullptr},
      {"malformed stat", true, true, true, "4242 (x) S 1 2\n"},
      {"no statm", true, false, true, nullptr},
      {"no fd folder", true, true, false, nullptr},
      {"nothing", false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    fs::create_directory(root.path() + "/self");
    if (c.stat) {
      std::ofstream(root.path() + "/self/stat")
          << (c.statText != nullptr ? c.statText
                                    : StatLine("lab (srv)", 3 * tick, tick, 50 * tick));
    }
    if (c.statm) std::ofstream(root.path() + "/self/statm") << "900 25 3 1 0 40 0\n";
    if (c.fd) {
      fs::create_directory(root.path() + "/self/fd");
      for (const char* name : {"0", "1", "2", "7"}) std::ofstream(root.path() + "/self/fd/" + name);
    }
    const ProcessFigures figures = ReadProcessFigures(root.path());
    const bool statUsable = c.stat && c.statText == nullptr;
    EXPECT_EQ(figures.cpuSeconds, statUsable ? std::optional<double>(4) : std::nullopt);
    ASSERT_EQ(figures.startTimeSeconds.has_value(), statUsable);
    // 50 s of ticks after boot, whatever the file system holds about boot.
    if (statUsable) {
      EXPECT_NEAR(*figures.startTimeSeconds, *BootTimeSeconds() + 50, 0.5);
    }
    EXPECT_EQ(figures.residentBytes,
              c.statm ? std::optional<double>(25.0 * static_cast<double>(page)) : std::nullopt);
    EXPECT_EQ(figures.openFds, c.fd ? std::optional<double>(4) : std::nullopt);
  }
}

}  // namespace
}  // namespace gravix
