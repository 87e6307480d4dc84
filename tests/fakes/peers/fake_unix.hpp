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

}  // namespace cv::test
