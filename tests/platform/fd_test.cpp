// The owned descriptor: each descriptor closed exactly once, whoever ends up holding it.
#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace cv {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(FdTest, ClosesWhatItOwnsOnceAndNothingItGaveAway) {
  const int a = open_null();
  {
    Fd owner(a);
    Fd moved(std::move(owner));
    EXPECT_EQ(owner.get(), -1);
    EXPECT_EQ(moved.get(), a);
    EXPECT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a));

  // Assigning over an owner closes what it held before.
  const int b = open_null();
  const int c = open_null();
  {
    Fd target(b);
    target = Fd(c);
    EXPECT_FALSE(is_open(b));
    EXPECT_EQ(target.get(), c);
  }
  EXPECT_FALSE(is_open(c));

  // A released descriptor is the caller's to close.
  const int d = open_null();
  {
    Fd owner(d);
    EXPECT_EQ(owner.release(), d);
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(is_open(d));
  ::close(d);
}

}  // namespace
}  // namespace cv
