#include "util/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace ferrowin::util {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A descriptor closed twice may by then be another file's: every hand-over must leave exactly one
// owner, and handing a descriptor to its own owner must not close it.
TEST(Fd, EachDescriptorHasOneOwnerAndIsClosedOnce) {
  const int first = open_null();
  const int second = open_null();
  ASSERT_TRUE(is_open(first) && is_open(second));
  {
    Fd a(first);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), first);
    { Fd emptied(std::move(a)); }
    EXPECT_TRUE(is_open(first)) << "the moved-from owner closed what it gave away";

    Fd c(second);
    c = std::move(b);
    EXPECT_FALSE(is_open(second)) << "assignment keeps the descriptor it replaced open";
    EXPECT_EQ(c.get(), first);
    Fd& same = c;
    c = std::move(same);
    c.reset(first);
    EXPECT_TRUE(is_open(first)) << "handing an owner its own descriptor closed it";

    const int released = c.release();
    EXPECT_FALSE(c.valid());
    EXPECT_TRUE(is_open(released));
    c.reset(released);
  }
  EXPECT_FALSE(is_open(first));
}

}  // namespace
}  // namespace ferrowin::util
