/*
 * Checks that DescriptorShortage::Failed answers true only for EMFILE and ENFILE. It hands a
 * report to its callback at most once per interval and counts the shortages it held back. It also
 * checks that QueryLimits, given the tracker, reports a database open that fails for want of
 * descriptors while still throwing the SQLite error to its caller.
 */
#include "server/descriptorshortage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/sqlitedb.h"
#include "server/querylimits.h"
#include "tests/support/exhausteddescriptors.h"
#include "tests/support/tempdir.h"

namespace gravix {
namespace {

using std::chrono::milliseconds;

TEST(DescriptorShortageTest, OnlyRunningOutOfDescriptorsIsReportedAndAtMostOncePerInterval) {
  std::vector<std::string> reports;
  DescriptorShortage shortage(milliseconds(60000),
                              [&reports](const std::string& text) { reports.push_back(text); });
  // Each step passes its own time, start plus atMs, so the interval is tested without waiting.
  const DescriptorShortage::Clock::time_point start = DescriptorShortage::Clock::now();
  struct Step {
    int atMs;
    int error;
    const char* what;
    bool shortage;
    const char* report;  // null: nothing written
  };
  // Traced with a 60000 ms interval: the shortage at 1 ms is reported, and those at 2, 30000 and
  // 59999 ms fall inside the interval and are counted. At 60001 ms the interval has passed, so
  // that one is reported with the 3 held back. EACCES is not a shortage and adds nothing to the
  // count. At 120001 ms a new interval opens and the report carries no count, so the count
  // restarts after each report.
  const Step steps[] = {
      {0, ECONNRESET, "accepting a connection", false, nullptr},
      {0, 0, "opening the database", false, nullptr},
      {1, EMFILE, "accepting a connection", true,
       "Gravix: out of file descriptors when accepting a connection: Too many open files; "
       "connections are refused and requests fail until others end"},
      {2, EMFILE, "accepting a connection", true, nullptr},
      {30000, ENFILE, "opening the database", true, nullptr},
      {59999, EMFILE, "opening the database", true, nullptr},
      {60001, EMFILE, "opening the database", true,
       "Gravix: out of file descriptors when opening the database: Too many open files; "
       "connections are refused and requests fail until others end (3 more since the last "
       "report)"},
      {60002, EACCES, "opening the database", false, nullptr},
      {120001, ENFILE, "accepting a connection", true,
       "Gravix: out of file descriptors when accepting a connection: Too many open files in "
       "system; connections are refused and requests fail until others end"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.atMs) + " ms, errno " + std::to_string(s.error));
    reports.clear();
    EXPECT_EQ(shortage.Failed(s.error, s.what, start + milliseconds(s.atMs)), s.shortage);
    if (s.report == nullptr) {
      EXPECT_TRUE(reports.empty());
    } else {
      EXPECT_EQ(reports, std::vector<std::string>{s.report});
    }
  }
}

// A request's database that cannot be opened for want of descriptors fails
// as before, and the shortage is reported with SQLite's errno.
TEST(DescriptorShortageTest, ADatabaseOpenWithoutDescriptorsIsReported) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << test::kSanitizerNeedsDescriptorsReason;
  test::TempDir dir;
  const std::string path = dir.path() + "/lab.sqb";
  std::vector<std::string> reports;
  DescriptorShortage shortage(milliseconds(60000),
                              [&reports](const std::string& text) { reports.push_back(text); });
  QueryLimits limits(ServerLimits{}, &shortage);
  {
    SqliteDb db;
    // Creating the file first means the later failure comes from the missing descriptors, not from
    // a missing file.
    limits.Open(db, path);  // with descriptors: opens (and creates) it
  }
  int error = 0;
  {
    test::ExhaustedDescriptors exhausted;
    SqliteDb db;
    try {
      limits.Open(db, path);
      ADD_FAILURE() << "opened without a descriptor";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.ErrorCode(), 14);  // SQLITE_CANTOPEN
      // Kept to check that SQLite recorded the errno of the failed open, which must be EMFILE for
      // the shortage to count.
      error = e.SystemErrno();
    }
  }
  EXPECT_EQ(error, EMFILE);
  EXPECT_EQ(reports, std::vector<std::string>{
                         "Gravix: out of file descriptors when opening the database: Too many "
                         "open files; connections are refused and requests fail until others end"});
}

}  // namespace
}  // namespace gravix
