/*
 * FormatEventLogLine builds "date time TYPE source: text" and turns line-break characters into
 * spaces. EventLog appends such lines to the file given by GRAVIX_EVENT_LOG or by its constructor.
 * Several sources and threads write whole lines to one file. When the path cannot be created,
 * entries are dropped without throwing and the failure goes to standard error at most once.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// std::tm counts years from 1900 and months from 0; the other fields stay zero.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(EventLogTest, FormatsOneLinePerEntry) {
  struct Case {
    EventType type;
    std::string text;
    std::string expected;
  };
  const std::tm when = MakeTime(2026, 3, 7, 9, 5, 3);
  // Each CR or LF becomes one space, so "a\r\nb" gives one space and "a\n\nb" gives two. A
  // trailing newline leaves a trailing space, and tabs are kept.
  const Case cases[] = {
      {EventType::kError, "-101", "2026-03-07 09:05:03 ERROR Gravix: -101"},
      {EventType::kWarning, "-102", "2026-03-07 09:05:03 WARNING Gravix: -102"},
      {EventType::kError, "", "2026-03-07 09:05:03 ERROR Gravix: "},
      {EventType::kError, "a\nb", "2026-03-07 09:05:03 ERROR Gravix: a b"},
      {EventType::kError, "a\r\nb", "2026-03-07 09:05:03 ERROR Gravix: a b"},
      {EventType::kError, "a\rb\n", "2026-03-07 09:05:03 ERROR Gravix: a b "},
      {EventType::kError, "a\n\nb", "2026-03-07 09:05:03 ERROR Gravix: a  b"},
      {EventType::kError, "tab\tstays", "2026-03-07 09:05:03 ERROR Gravix: tab\tstays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatEventLogLine(when, c.type, "Gravix", c.text), c.expected);
  }
}

TEST(EventLogTest, AppendsToTheFileOfTheEnvironment) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  {
    std::ofstream(path) << "earlier line\n";
  }
  // The value is copied, since setenv may invalidate the pointer getenv returned.
  const char* old = getenv("GRAVIX_EVENT_LOG");
  std::string saved = old != nullptr ? old : "";
  setenv("GRAVIX_EVENT_LOG", path.c_str(), 1);
  EventLog log("Gravix");
  // The variable is restored right after construction, so path() equal to the temporary file shows
  // the log read the environment when it was built.
  if (old != nullptr) {
    setenv("GRAVIX_EVENT_LOG", saved.c_str(), 1);
  } else {
    unsetenv("GRAVIX_EVENT_LOG");
  }
  EXPECT_EQ(log.path(), path);

  log.Write(EventType::kError, "Error starting Gravix");
  log.Write(EventType::kWarning, "two\nlines");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  // The first 20 characters are the "YYYY-MM-DD HH:MM:SS " stamp. Only its shape is checked,
  // because the time of writing varies.
  EXPECT_TRUE(test::MatchesShape(lines[1].substr(0, 20), "dddd-dd-dd dd:dd:dd ")) << lines[1];
  EXPECT_EQ(lines[1].substr(20), "ERROR Gravix: Error starting Gravix");
  EXPECT_EQ(lines[2].substr(20), "WARNING Gravix: two lines");
}

TEST(EventLogTest, SourcesShareOneFile) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  EventLog service("Gravix", path);
  EventLog program("gravixsrv", path);
  service.Write(EventType::kError, "first");
  program.Write(EventType::kError, "second");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "ERROR Gravix: first");
  EXPECT_EQ(lines[1].substr(20), "ERROR gravixsrv: second");
}

TEST(EventLogTest, ConcurrentWritersNeverInterleave) {
  test::TempDir dir;
  const std::string path = dir.path() + "/events.log";
  EventLog log("Gravix", path);
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  // Long texts make a torn write visible.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string text(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) log.Write(EventType::kWarning, text);
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = ReadLines(path);
  // Every write must land as its own line: 8 * 200 = 1600.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  for (const std::string& line : lines) {
    // The length is 20 stamp characters, 16 for "WARNING Gravix: " and 300 of text, 336 in all.
    ASSERT_EQ(line.size(), 20u + 16u + 300u) << line;
    const std::string text = line.substr(36);
    // Each thread writes a single letter, so a mixed line means two writes were torn together.
    EXPECT_EQ(text, std::string(300, text[0]));
  }
}

TEST(EventLogTest, UnwritableFileLosesTheEntryWithoutThrowing) {
  test::TempDir dir;
  // A path below a regular file cannot be created by anyone, root included.
  const std::string blocker = dir.path() + "/file";
  std::ofstream(blocker) << "x";
  EventLog log("Gravix", blocker + "/events.log");
  testing::internal::CaptureStderr();
  log.Write(EventType::kError, "lost");
  log.Write(EventType::kError, "lost again");
  std::string err = testing::internal::GetCapturedStderr();
  struct stat st;
  // stat failing shows that no file was created below the regular file.
  EXPECT_NE(stat((blocker + "/events.log").c_str(), &st), 0);
  // The failure is reported at most once per process.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace gravix
