/*
 * Wraps blocking IPv4 loopback sockets whose descriptors are owned by Fd. Streams come from
 * connecting to a local port or from a listener's accept, and both bound their wait with poll.
 * System call failures are mostly thrown from errno, while calls interrupted by a signal are
 * repeated. The shutdown calls leave the descriptor open, so its number cannot be reused while
 * another thread still blocks on it.
 */
#include "world/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/error.hpp"

namespace cv::world {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

Fd new_socket() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw os_error(errno);
  return fd;
}

// Waits for `events` on `fd`; false when `timeout` passed first.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // Poll also reports errors and hang-ups that were not asked for, so true means only that
    // waiting is over; the caller's next call finds out how it ended.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw os_error(errno);
  }
}

}  // namespace

size_t TcpStream::read_some(char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), data, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw os_error(errno);
  }
}

bool TcpStream::wait_readable(std::chrono::milliseconds timeout) {
  return wait_for(fd_.get(), POLLIN, timeout);
}

void TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that is gone would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    // One send may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void TcpStream::set_nodelay() {
  const int on = 1;
  (void)::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TcpStream::shutdown_write() { (void)::shutdown(fd_.get(), SHUT_WR); }

void TcpStream::shutdown_read() { (void)::shutdown(fd_.get(), SHUT_RD); }

void TcpStream::shutdown_both() { (void)::shutdown(fd_.get(), SHUT_RDWR); }

TcpStream tcp_connect_loopback(uint16_t port, std::chrono::milliseconds timeout) {
  Fd fd = new_socket();
  // Kept to be restored after connecting: read_some and write_all expect a blocking socket and
  // would throw EAGAIN as an error.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  const sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) throw os_error(errno);
    if (!wait_for(fd.get(), POLLOUT, timeout)) throw os_error(ETIMEDOUT);
    // A refused connect makes the socket writable too, so SO_ERROR tells success (0) from failure.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) throw os_error(err);
  }
  ::fcntl(fd.get(), F_SETFL, flags);
  return TcpStream(std::move(fd));
}

TcpListener TcpListener::bind_loopback() {
  Fd fd = new_socket();
  // Port 0 lets the system choose; getsockname below reads back the choice.
  const sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw os_error(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) throw os_error(errno);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) throw os_error(errno);
  return TcpListener(std::move(fd), ntohs(bound.sin_port));
}

// On Linux this ends a waiting poll, and the accept4 that follows fails, so accept throws.
void TcpListener::shutdown() { (void)::shutdown(fd_.get(), SHUT_RDWR); }

std::optional<TcpStream> TcpListener::accept(std::chrono::milliseconds timeout) {
  if (!wait_for(fd_.get(), POLLIN, timeout)) return std::nullopt;
  for (;;) {
    Fd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() >= 0) return TcpStream(std::move(fd));
    if (errno != EINTR) throw os_error(errno);
  }
}

}  // namespace cv::world
