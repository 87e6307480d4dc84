#pragma once
// An owned file descriptor: closed when the owner goes, so no early return leaks one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.hpp"

namespace cv {

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  // Gives up ownership, e.g. to close by hand and see the result, or to hand it to a library.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Both ends of a pipe, close-on-exec: a child gets an end only by an explicit dup2.
struct Pipe {
  Fd read;
  Fd write;
};

// Throws the OS error when no pipe can be had.
inline Pipe open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error(errno);
  return {Fd(fds[0]), Fd(fds[1])};
}

}  // namespace cv
