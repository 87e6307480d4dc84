#pragma once
// Plain TCP on the loopback interface: the game's LAN port on the host side, the local port the
// game joins on the guest side. Blocking calls with bounded waits; `shutdown_*` may come from
// another thread to wake a reader.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/fd.hpp"

namespace cv::world {

class TcpStream {
 public:
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
  TcpStream(TcpStream&&) = default;
  TcpStream& operator=(TcpStream&&) = default;

  // Up to `size` bytes; 0 at the end of the stream. Throws the OS error.
  size_t read_some(char* data, size_t size);
  // True when a read would not wait, false when `timeout` passed first. Throws the OS error.
  bool wait_readable(std::chrono::milliseconds timeout);
  // Writes every byte. Throws the OS error (a peer that went away included).
  void write_all(std::string_view data);
  // Game packets are small: each goes out at once. A failure is ignored.
  void set_nodelay();
  // The end of our sending side (the peer reads the end of the stream); errors are ignored.
  void shutdown_write();
  // The end of our receiving side: a reader blocked on this socket returns 0 at once.
  void shutdown_read();
  // Both sides at once; a reader blocked on this socket returns at once. Errors are ignored.
  void shutdown_both();
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Connects to 127.0.0.1:`port`, giving up after `timeout`. Throws the OS error.
TcpStream tcp_connect_loopback(uint16_t port, std::chrono::milliseconds timeout);

class TcpListener {
 public:
  // Bound to 127.0.0.1 on a port the system picks. Throws the OS error.
  static TcpListener bind_loopback();
  uint16_t port() const { return port_; }
  // The next connection, or nothing when `timeout` passed first. Throws the OS error.
  std::optional<TcpStream> accept(std::chrono::milliseconds timeout);
  // Stops listening: later connections are refused by the system.
  void close() { fd_ = Fd(); }
  // Stops listening, from any thread: later connections are refused, and an accept waiting on
  // another thread returns at once with an error. The socket itself is closed with the listener.
  void shutdown();

 private:
  TcpListener(Fd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
  Fd fd_;
  uint16_t port_ = 0;
};

}  // namespace cv::world
