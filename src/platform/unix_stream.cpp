/*
 * Owns one Unix stream descriptor, with -1 meaning none, and turns its "would block" answers into
 * waits bounded by a deadline. The transfer methods try the system call first and call wait() only
 * on EAGAIN, then try again, so poll is skipped while bytes flow. Failures leave as exceptions,
 * and the destructor closes the descriptor.
 */
#include "platform/unix_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.hpp"

namespace cv {

UnixStream::~UnixStream() { close(); }

// The self check matters: without it, assigning a stream to itself would close the descriptor it
// is meant to keep.
UnixStream& UnixStream::operator=(UnixStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void UnixStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// fd_ is left as it is, so a thread still inside a call on it cannot meet a descriptor number that
// has since been reused.
void UnixStream::shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

UnixStream UnixStream::connect(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path of exactly sizeof(sun_path) is refused too, which leaves room for the terminating NUL.
  // The empty check also protects the path[0] read below.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) throw os_error(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  // An abstract name is exactly its bytes; a file-system path ends at its terminating NUL.
  const socklen_t len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] ? 1 : 0));

  // From here `s` owns the descriptor, so a failed connect closes it while the exception leaves.
  UnixStream s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) throw os_error(errno);
  // Non-blocking, so that a listener whose backlog is full (a stuck peer) fails at once with
  // EAGAIN instead of holding the caller.
  if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&addr), len) != 0) throw os_error(errno);
  return s;
}

void UnixStream::require_same_user() const {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw os_error(errno);
  if (cred.uid != ::getuid()) throw Error("the socket belongs to another user");
}

// Returns on an error or hang-up as well as on the requested event; the caller's next send or recv
// then reports what happened.
void UnixStream::wait(short events, Deadline deadline) const {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // The cast drops fractions: 2.7 ms left polls for 3 ms, while 0.6 ms left counts as passed.
      if (left.count() <= 0) throw os_error(ETIMEDOUT);
      // Round up so that a wait never ends just before its deadline and spins.
      timeout = static_cast<int>(std::min<int64_t>(left.count() + 1, 24 * 3600 * 1000));
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return;
    if (r == 0) continue;  // the deadline check above decides
    if (errno != EINTR) throw os_error(errno);
  }
}

// The deadline is looked at only when the socket would block. After an exception, part of `data`
// may already have been sent.
void UnixStream::write_all(std::string_view data, Deadline deadline) const {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) throw os_error(EIO);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw os_error(errno);
    wait(POLLOUT, deadline);
  }
}

size_t UnixStream::read_some(char* buf, size_t n, Deadline deadline) const {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw os_error(errno);
    wait(POLLIN, deadline);
  }
}

// The loop never asks for 0 bytes, so a 0 from read_some can only mean the end of the stream.
void UnixStream::read_exact(char* buf, size_t n, Deadline deadline) const {
  while (n > 0) {
    size_t got = read_some(buf, n, deadline);
    if (got == 0) throw Error("unexpected end of stream");
    buf += got;
    n -= got;
  }
}

}  // namespace cv
