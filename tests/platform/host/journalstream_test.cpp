/*
 * Tests the journal stream check. JournalStreamNames matches only a value made of exactly two
 * decimal numbers, device and inode, joined by one colon and equal to the given pair.
 * StandardErrorIsJournal compares JOURNAL_STREAM with the device and inode behind the descriptor
 * standard error currently uses.
 */
#include "platform/host/journalstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/scopedenv.h"

namespace gravix {
namespace {

TEST(JournalStreamTest, OnlyTheExactDeviceAndInodeMatch) {
  struct Case {
    const char* value;
    bool matches;
  };
  // Device 8:1 is 2049; the inode is 123456.
  const Case cases[] = {
      {"2049:123456", true},
      {"2049:123457", false},
      {"2048:123456", false},
      {"123456:2049", false},
      {"2049:", false},
      {":123456", false},
      {"2049", false},
      {"", false},
      {"2049:123456:1", false},
      {" 2049:123456", false},
      {"2049:123456\n", false},
      {"+2049:123456", false},
      {"-2049:123456", false},
      {"0x801:123456", false},
      {"2049:99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    // Signs, spaces, a trailing newline, hex, swapped order, extra fields and a number too large
    // to parse all fail to match.
    EXPECT_EQ(JournalStreamNames(c.value, 2049, 123456), c.matches);
  }
}

// Standard error pointed at `fd` for the length of a test.
class RedirectedStderr {
 public:
  // Saves a copy of the current standard error, points descriptor 2 at fd, and on destruction
  // restores and closes the copy; copying is deleted so that the restore happens only once.
  explicit RedirectedStderr(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~RedirectedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  RedirectedStderr(const RedirectedStderr&) = delete;
  RedirectedStderr& operator=(const RedirectedStderr&) = delete;

 private:
  int saved_;
};

// Gives fd's device and inode in the decimal "dev:inode" form the check compares, or an empty
// string if fstat fails.
std::string StreamName(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(JournalStreamTest, StandardErrorIsTheStreamTheVariableNames) {
  // A socket, as the journal's stream is, and another one beside it.
  int journal[2];
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, journal), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  // Only journal[0]'s name is used, so redirecting to other[0] shows a different socket whose name
  // does not match.
  const std::string journalName = StreamName(journal[0]);
  ASSERT_FALSE(journalName.empty());

  struct Case {
    const char* what;
    int stderrFd;
    const char* variable;  // nullptr: unset
    bool expected;
  };
  const Case cases[] = {
      {"standard error is the named stream", journal[0], journalName.c_str(), true},
      {"standard error moved elsewhere", other[0], journalName.c_str(), false},
      {"variable unset", journal[0], nullptr, false},
      {"variable empty", journal[0], "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The variable and the redirection live inside the loop body, so both end before the next case
    // starts.
    test::ScopedEnv variable("JOURNAL_STREAM", c.variable);
    RedirectedStderr redirected(c.stderrFd);
    const bool result = StandardErrorIsJournal();
    EXPECT_EQ(result, c.expected);
  }
  for (int fd : {journal[0], journal[1], other[0], other[1]}) ::close(fd);
}

}  // namespace
}  // namespace gravix
