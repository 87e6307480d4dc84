/*
 * Runs Unix socket peers for a test: a scripted server in threads, and a listener run by another
 * user in a child process. FakeUnixServer accepts on one thread and gives each connection a worker
 * that runs the script on a PeerConn. PeerConn keeps received bytes in buf_, so its reads can be
 * mixed without losing data. The server's destructor must stop accepting before it collects the
 * workers.
 */
#include "support/peers/fake_unix.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cv::test {

// Does one poll and one recv. Timeout, end of stream and error all give false, so callers cannot
// tell them apart.
bool PeerConn::fill(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

// The buffer is searched before the time is checked, so a line already received is returned even
// with a zero limit. With "a\nb" buffered it returns "a" and keeps "b"; an unfinished line stays
// buffered after a timeout.
std::optional<std::string> PeerConn::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t pos = buf_.find('\n');
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

std::optional<std::string> PeerConn::read_exact(size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buf_.size() < n) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

bool PeerConn::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Data that arrives while waiting is kept for later reads. A recv error, such as a reset, counts
// as closed.
bool PeerConn::wait_closed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return true;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// Only shuts down: the worker in accept_loop closes the descriptor, so its number is not reused
// while the script still runs.
void PeerConn::close() { ::shutdown(fd_, SHUT_RDWR); }

void PeerConn::shutdown_read() { ::shutdown(fd_, SHUT_RD); }

struct FakeUnixServer::Impl {
  std::string path;
  Script script;
  int listen_fd = -1;
  std::thread acceptor;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::thread> workers;
  std::set<int> live;
  int accepted = 0;
  bool stopping = false;

  void accept_loop() {
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stopping) return;
      }
      pollfd p{listen_fd, POLLIN, 0};
      // The short timeout lets the loop look at stopping about every 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      // A connection accepted after the destructor shut down the live ones would be missed by it,
      // and joining its worker could hang.
      if (stopping) {
        ::close(fd);
        return;
      }
      ++accepted;
      live.insert(fd);
      cv.notify_all();
      workers.emplace_back([this, fd] {
        PeerConn conn(fd);
        try {
          script(conn);
        } catch (...) {
        }
        // Erase and close happen under one lock, so the destructor never shuts down a number that
        // has been reused.
        std::lock_guard l(mu);
        live.erase(fd);
        ::close(fd);
      });
    }
  }
};

FakeUnixServer::FakeUnixServer(std::string path, Script script) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->script = std::move(script);
  std::filesystem::create_directories(std::filesystem::path(impl_->path).parent_path());
  std::filesystem::remove(impl_->path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (impl_->path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, impl_->path.c_str(), impl_->path.size() + 1);
  impl_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0 ||
      ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0) {
    throw std::runtime_error("fake unix server: cannot listen at " + impl_->path);
  }
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeUnixServer::~FakeUnixServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (int fd : impl_->live) ::shutdown(fd, SHUT_RDWR);
  }
  // After this join no worker can be added. The workers are then joined without mu, since each
  // needs it to finish.
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  std::error_code ec;
  std::filesystem::remove(impl_->path, ec);
}

const std::string& FakeUnixServer::path() const { return impl_->path; }

int FakeUnixServer::accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool FakeUnixServer::wait_accepted(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->accepted >= n; });
}

// Switching to another user and group in the child takes root.
bool ForeignListener::available() { return ::getuid() == 0; }

ForeignListener::ForeignListener(const std::string& path) : path_(path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::remove(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    throw std::runtime_error("foreign listener: cannot bind " + path);
  }
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // The group goes first, because after setuid the process may no longer change it. _exit keeps
  // the child from running the parent's exit handlers.
  if (pid_ == 0) {
    // The peer's credentials are those of the process that calls listen().
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(fd, 16) != 0) _exit(1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // With the parent's write end closed, a child that exits early yields end of file, so read
  // returns 0 rather than blocking.
  char c = 0;
  const bool ok = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::close(fd);
  if (!ok) throw std::runtime_error("foreign listener did not start");
}

ForeignListener::~ForeignListener() {
  // The child pauses forever once it listens, so it is killed, and waitpid leaves no zombie
  // behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace cv::test
