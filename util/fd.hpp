#pragma once

// The owner of a file descriptor: closes it once, when destroyed or reset, unless it was released.

#include <utility>

namespace ferrowin::util {

class Fd {
 public:
  Fd() = default;
  // Takes `fd` over; a negative value means none.
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it from then on (closing it to see
  // whether the close fails, for instance).
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (errors ignored) and takes `fd` over.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace ferrowin::util
