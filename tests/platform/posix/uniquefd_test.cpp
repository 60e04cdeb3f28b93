#include "platform/posix/uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace gravix {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Two ends of a fresh pipe, as plain descriptors the test hands out.
struct RawPipe {
  int read = -1, write = -1;
  RawPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
};

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnce) {
  RawPipe p;
  {
    UniqueFd owner(p.read);
    EXPECT_EQ(owner.get(), p.read);
    owner.Reset(p.write);  // closes the read end, takes the write end
    EXPECT_FALSE(IsOpen(p.read));
    EXPECT_TRUE(IsOpen(p.write));
  }
  EXPECT_FALSE(IsOpen(p.write));
  EXPECT_EQ(UniqueFd().get(), -1);
}

TEST(UniqueFdTest, MovingHandsOverAndReleasingGivesUp) {
  RawPipe p;
  UniqueFd a(p.read);
  UniqueFd b(p.write);
  b = std::move(a);  // b's write end is closed, the read end moves
  EXPECT_FALSE(IsOpen(p.write));
  EXPECT_EQ(a.get(), -1);
  EXPECT_EQ(b.get(), p.read);
  UniqueFd c(std::move(b));
  EXPECT_EQ(b.get(), -1);
  EXPECT_EQ(c.release(), p.read);
  EXPECT_EQ(c.get(), -1);
  c.Reset();
  EXPECT_TRUE(IsOpen(p.read));  // released: no longer closed by the owner
  ::close(p.read);
}

}  // namespace
}  // namespace gravix
