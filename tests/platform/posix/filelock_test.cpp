/*
 * TryLockFile opens the file at a path, creating it if needed, and tries to lock it without
 * waiting. The FileLockAttempt it returns holds the descriptor when the lock was taken, whether
 * the open succeeded, and the errno of a failure. A lock stays held while its descriptor is open,
 * and a second attempt is refused even from the same process.
 */
#include "platform/posix/filelock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/tempdir.h"

namespace gravix {
namespace {

TEST(FileLockTest, OneHolderAtATimeUntilItCloses) {
  test::TempDir dir;
  const std::string path = dir.path() + "/.lock";
  FileLockAttempt first = TryLockFile(path);
  ASSERT_GE(first.fd.get(), 0) << first.error;
  EXPECT_TRUE(first.opened);
  EXPECT_EQ(first.error, 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0133 covers owner execute and group and other write and execute, so a file made with 0644
  // gives 0644 & 0133 = 0.
  EXPECT_EQ(st.st_mode & 0133, 0u) << "made with mode 0644: no execute, no write but the owner's";

  // A second open file is a second holder, in this process as in another.
  const FileLockAttempt second = TryLockFile(path);
  EXPECT_TRUE(second.opened);
  EXPECT_EQ(second.fd.get(), -1);
  EXPECT_EQ(second.error, EWOULDBLOCK);

  first.fd.Reset();
  const FileLockAttempt third = TryLockFile(path);
  EXPECT_GE(third.fd.get(), 0);
}

TEST(FileLockTest, AFileThatCannotBeOpenedSaysWhy) {
  test::TempDir dir;
  const FileLockAttempt attempt = TryLockFile(dir.path() + "/no such folder/.lock");
  EXPECT_FALSE(attempt.opened);
  EXPECT_EQ(attempt.fd.get(), -1);
  EXPECT_EQ(attempt.error, ENOENT);
}

}  // namespace
}  // namespace gravix
