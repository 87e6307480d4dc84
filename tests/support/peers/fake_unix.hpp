#pragma once
// A fake local peer on a Unix stream socket (the companion app, Discord): it listens at a path
// and runs a script for every connection it accepts, each on its own thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv::test {

// One accepted connection, as the script sees it.
class PeerConn {
 public:
  explicit PeerConn(int fd) : fd_(fd) {}
  // The next line without its line feed; none at the end of the stream or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Exactly `n` bytes; none when the stream ends first or `limit` passes.
  std::optional<std::string> read_exact(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Writes everything; false when the peer is gone.
  bool write(const std::string& data);
  // Waits until the other side closes (or `limit` passes); true when it closed.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void close();
  // Stops reading: the other side's next write fails.
  void shutdown_read();

 private:
  bool fill(std::chrono::milliseconds limit);
  int fd_;
  std::string buf_;
};

class FakeUnixServer {
 public:
  using Script = std::function<void(PeerConn&)>;
  // Listens at `path` (parent folders created). Every accepted connection runs `script`; the
  // connection is closed when the script returns.
  FakeUnixServer(std::string path, Script script);
  ~FakeUnixServer();
  FakeUnixServer(const FakeUnixServer&) = delete;
  FakeUnixServer& operator=(const FakeUnixServer&) = delete;

  const std::string& path() const;
  int accepted() const;
  // Waits until `n` connections were accepted (or `limit` passes).
  bool wait_accepted(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A listener at `path` that belongs to another user (nobody): a process of the launcher's user
// must not hand it a token. Only root can make one, so tests that need it skip elsewhere (CI runs
// as root).
class ForeignListener {
 public:
  static bool available();
  explicit ForeignListener(const std::string& path);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

 private:
  int pid_ = -1;
  std::string path_;
};

}  // namespace cv::test
