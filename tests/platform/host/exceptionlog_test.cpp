/*
 * Tests the exception log. DescribeException turns an exception_ptr into one "type: message" line.
 * ExceptionLog appends one timestamped line per recorded exception and returns false without a
 * usable file. When active, it installs a terminate handler that records the exception ending the
 * process, and destroying the log puts the earlier handler back.
 */
#include "platform/host/exceptionlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/servicelogs.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

// Reads the file as lines with the newline stripped; a missing file gives no lines.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

struct CustomError {};

TEST(ExceptionLogTest, DescribesTypeAndMessage) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // Types appear by their readable names and line breaks become spaces. Exceptions not derived
  // from std::exception get "(no message)", and a null pointer gives a fixed text.
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error: boom"},
      {std::make_exception_ptr(std::out_of_range("two\nlines")), "std::out_of_range: two lines"},
      {std::make_exception_ptr(CustomError{}),
       "gravix::(anonymous namespace)::CustomError: (no message)"},
      {std::make_exception_ptr(42), "int: (no message)"},
      {nullptr, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(DescribeException(c.error), c.expected);
  }
}

TEST(ExceptionLogTest, AppendsOneRecordPerException) {
  test::TempDir dir;
  const std::string path = dir.path() + "/NetException.txt";
  ExceptionLog log;
  log.SetFileName(path);
  EXPECT_TRUE(log.Record(std::make_exception_ptr(std::runtime_error("first"))));
  EXPECT_TRUE(log.Record(std::make_exception_ptr(std::logic_error("second"))));
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  // Each line holds a 19-character timestamp, " pid <pid> thread ", a thread id and ": " before
  // the description; the search for ": " starts after that head to skip its colons.
  const std::string head = " pid " + std::to_string(getpid()) + " thread ";
  const std::string expected[] = {"std::runtime_error: first", "std::logic_error: second"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(test::MatchesShape(lines[i].substr(0, 19), "dddd-dd-dd dd:dd:dd"));
    EXPECT_EQ(lines[i].substr(19, head.size()), head);
    const std::size_t colon = lines[i].find(": ", 19 + head.size());
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(lines[i].substr(colon + 2), expected[i]);
  }
}

TEST(ExceptionLogTest, UnwritableOrUnsetFileReportsFalse) {
  test::TempDir dir;
  std::ofstream(dir.path() + "/file") << "x";
  ExceptionLog log;
  // A log with no file name set reports false without touching any file.
  EXPECT_FALSE(log.Record(std::make_exception_ptr(std::runtime_error("no file"))));
  log.SetFileName(dir.path() + "/file/NetException.txt");
  EXPECT_FALSE(log.Record(std::make_exception_ptr(std::runtime_error("below a file"))));
}

TEST(ExceptionLogDeathTest, ActiveLogRecordsTheExceptionThatEndsTheProcess) {
  // "fast" forks at this point, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  const std::string path = dir.path() + "/NetException.txt";
  // The child records the line before it dies, the empty pattern accepts any output, and the
  // parent reads the file once EXPECT_DEATH returns.
  EXPECT_DEATH(
      {
        ExceptionLog log;
        log.SetFileName(path);
        log.SetActive(true);
        // An exception leaving a thread's function ends the process through
        // std::terminate, as an unhandled exception of the service would.
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      "");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": std::runtime_error: nobody caught this"), std::string::npos)
      << lines[0];
}

TEST(ExceptionLogTest, DeactivatingRestoresThePreviousHandler) {
  std::terminate_handler before = std::get_terminate();
  {
    ExceptionLog log;
    log.SetActive(true);
    EXPECT_TRUE(log.Active());
    EXPECT_NE(std::get_terminate(), before);
  }
  // Leaving the scope destroyed the active log, which must have reinstalled the handler that was
  // current before SetActive.
  EXPECT_EQ(std::get_terminate(), before);
}

}  // namespace
}  // namespace gravix
