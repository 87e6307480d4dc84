#pragma once
// A connected Unix stream socket for the local peers (the companion app, Discord): connect by
// path (a leading NUL names the abstract namespace), check that the peer runs as this user, and
// read and write whole buffers, each wait bounded by an optional deadline.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

class UnixStream {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  UnixStream() = default;
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream();
  UnixStream(UnixStream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UnixStream& operator=(UnixStream&& o) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  // Connects to `path` without waiting: a listener that cannot take the connection now fails at
  // once. Throws the OS error (ENAMETOOLONG for a path longer than a socket address holds).
  static UnixStream connect(std::string_view path);

  // Throws unless the peer process runs under this process's user id (SO_PEERCRED).
  void require_same_user() const;

  // Writes all of `data` (never raising SIGPIPE); throws the OS error, or ETIMEDOUT's text when
  // the deadline passes first.
  void write_all(std::string_view data, Deadline deadline = std::nullopt) const;
  // Reads up to `n` bytes; 0 at the end of the stream. Throws as write_all.
  size_t read_some(char* buf, size_t n, Deadline deadline = std::nullopt) const;
  // Reads exactly `n` bytes; the stream ending first throws "unexpected end of stream".
  void read_exact(char* buf, size_t n, Deadline deadline = std::nullopt) const;

  // Ends both directions at once, waking a reader or writer blocked on another thread; the
  // descriptor stays open until destruction.
  void shutdown() const;
  void close();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void wait(short events, Deadline deadline) const;
  int fd_ = -1;
};

}  // namespace cv
