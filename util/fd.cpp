/*
 * Closes a replaced descriptor after the owner has let go of it.
 */
#include "util/fd.hpp"

#include <unistd.h>

namespace ferrowin::util {

void Fd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // Resetting to the descriptor already held must not close it.
  if (old >= 0 && old != fd) ::close(old);
}

}  // namespace ferrowin::util
