/*
 * Accepts loopback connections on one thread and gives each a worker, which reads two
 * length-prefixed packets, records their raw bytes and answers as the chosen variant. The
 * settings, the request log, the open descriptors and the worker list share one mutex; a worker
 * copies the settings under it, then sleeps and sends unlocked. Stopping shuts the sockets down to
 * wake blocked calls, then joins the acceptor before the workers.
 */
#include "support/status_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace cv::test {
namespace {

// Seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02, and 0 still gives one byte.
std::string varint(uint32_t v) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(v & 0x7f);
    v >>= 7;
    if (v) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v);
  return out;
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer a
// false result instead of a SIGPIPE, which would end the test process.
bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// A status packet: length, id 0, the text's length, the text's bytes (or only the head when
// `announce` differs from what follows).
std::string status_packet(uint32_t announce, const std::string& text) {
  std::string body = std::string(1, '\0') + varint(announce) + text;
  // Counts the announced text, not the one supplied: announcing 100 with 10 bytes behind it gives
  // 1 + 1 + 100 = 102, which leaves the reader 90 bytes short.
  const uint32_t length = uint32_t(1 + varint(announce).size() + announce);
  return varint(length) + body;
}

}  // namespace

struct FakeStatusServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mu;
  StatusVariant variant = StatusVariant::reply;
  std::string status = sample_status_text();
  std::chrono::milliseconds delay{0};
  std::vector<std::string> requests;
  // Descriptors whose worker has not closed them yet; shutting them down is how a blocked worker
  // is woken.
  std::set<int> open;
  std::vector<std::thread> workers;
  bool stopping = false;

  // Reads one packet (VarInt length, then that many bytes) onto `raw`; false when the stream ends.
  static bool read_packet(int fd, std::string& raw) {
    uint32_t length = 0;
    // Five groups of seven bits cover a 32-bit length, so a sixth byte makes the read fail before
    // it could be shifted out of range.
    for (int i = 0;; ++i) {
      char c;
      if (::recv(fd, &c, 1, 0) != 1 || i == 5) return false;
      raw.push_back(c);
      length |= uint32_t(static_cast<unsigned char>(c) & 0x7f) << (7 * i);
      if (!(static_cast<unsigned char>(c) & 0x80)) break;
    }
    std::string body(length, '\0');
    size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    raw += body;
    return true;
  }

  void serve(int fd) {
    std::string raw;
    // The handshake comes first, then the status request. A connection that ends early is still
    // logged with the bytes in `raw`, but gets no answer.
    const bool complete = read_packet(fd, raw) && read_packet(fd, raw);
    StatusVariant v;
    std::string text;
    std::chrono::milliseconds wait;
    {
      std::lock_guard lock(mu);
      // Logged before the answer goes out, so a client that has its answer can count on finding
      // its request here.
      requests.push_back(raw);
      v = variant;
      text = status;
      wait = delay;
    }
    if (complete) {
      if (wait.count() > 0) std::this_thread::sleep_for(wait);
      switch (v) {
        case StatusVariant::reply:
          send_all(fd, status_packet(uint32_t(text.size()), text));
          break;
        case StatusVariant::silent: {
          // Read until the client gives up and closes (or the fake stops).
          char sink[256];
          while (::recv(fd, sink, sizeof sink, 0) > 0) {
          }
          break;
        }
        case StatusVariant::oversized:
          send_all(fd, status_packet(2097153, ""));
          break;
        case StatusVariant::at_cap: {
          std::string big = R"({"description":")";
          const std::string tail = R"(","players":{"online":1,"max":2}})";
          // The filler makes head, filler and tail come to exactly 2097152 bytes while the text
          // stays valid JSON.
          big += std::string(2097152 - big.size() - tail.size(), 'x') + tail;
          send_all(fd, status_packet(uint32_t(big.size()), big));
          break;
        }
        case StatusVariant::long_varint:
          // Five bytes with the continuation bit set force a sixth, one more than a 32-bit VarInt
          // may have.
          send_all(fd, std::string("\x80\x80\x80\x80\x80\x01", 6));
          break;
        case StatusVariant::not_json: {
          const std::string page = "<html>Service Unavailable</html>";
          send_all(fd, status_packet(uint32_t(page.size()), page));
          break;
        }
        case StatusVariant::cut:
          send_all(fd, status_packet(100, std::string(10, '{')));
          break;
      }
    }
    // Erasing and closing under one lock keeps drop_connections() and the destructor from shutting
    // down a descriptor number that has been reused for another socket.
    std::lock_guard lock(mu);
    open.erase(fd);
    ::close(fd);
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu);
      // A connection accepted during shutdown is either in `open` before the destructor walks it
      // or sees `stopping` here, so no worker is left blocked unseen.
      if (stopping) {
        ::close(fd);
        return;
      }
      open.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

FakeStatusServer::FakeStatusServer() : impl_(std::make_shared<Impl>()) {
  auto& d = *impl_;
  d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (d.listen_fd < 0 || ::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(d.listen_fd, 128) != 0 ||
      ::getsockname(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("fake status server: cannot listen");
  // The port was left at 0 for the system to choose; getsockname wrote the chosen one back in
  // network byte order.
  d.port = ntohs(addr.sin_port);
  d.acceptor = std::thread([&d] { d.accept_loop(); });
}

FakeStatusServer::~FakeStatusServer() {
  auto& d = *impl_;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
    for (int fd : d.open) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(d.listen_fd, SHUT_RDWR);
  // With the listener shut down, accept fails and the loop ends; after this join no worker can be
  // added.
  d.acceptor.join();
  {
    std::lock_guard lock(d.mu);
    workers.swap(d.workers);
  }
  // Joined without the lock, because each worker takes it once more to close its descriptor.
  for (auto& w : workers) w.join();
  ::close(d.listen_fd);
}

int FakeStatusServer::port() const { return impl_->port; }
std::string FakeStatusServer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

// A worker that has already copied its settings keeps the old variant; the change reaches
// connections whose packets are still being read.
void FakeStatusServer::set_variant(StatusVariant variant) {
  std::lock_guard lock(impl_->mu);
  impl_->variant = variant;
}

void FakeStatusServer::set_status_text(std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->status = std::move(text);
}

void FakeStatusServer::set_answer_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

// Only shuts the sockets down; each worker closes its own descriptor. One that is sleeping through
// the answer delay notices after the sleep.
void FakeStatusServer::drop_connections() {
  std::lock_guard lock(impl_->mu);
  for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> FakeStatusServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Counts connections whose packets were read or cut short, not ones merely accepted.
size_t FakeStatusServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

std::string sample_status_text() {
  return R"({"version":{"name":"Paper 1.21.1","protocol":767},"enforcesSecureChat":true,)"
         R"("description":{"text":"A Minecraft Server","color":"gold"},"players":{"max":20,"online":3,)"
         R"("sample":[{"name":"Alex","id":"ec561538-f3fd-461d-aff5-086b22154bce"}]}})";
}

}  // namespace cv::test
