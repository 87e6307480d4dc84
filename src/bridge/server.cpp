#include "bridge/server.hpp"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "bridge/request.hpp"
#include "bridge/routes.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"

namespace cv::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string system_error_text(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? os_error_text(ec.value()) : ec.message();
}

// A random version-4 UUID without its hyphens: 32 lower-case hex digits, 122 random bits.
std::string make_secret() {
  std::string id = hash::uuid_v4();
  std::erase(id, '-');
  return id;
}

void log_failure(const std::string& text) { log::debug("bridge", "bridge: request failed: {}", text); }

// Whether the server still takes answers: a dispatch that ends after the server was destroyed
// drops its answer instead of posting to an I/O thread that no longer runs.
struct Gate {
  std::mutex mutex;
  bool stopped = false;
};

}  // namespace

namespace {

// One exchange: header phase, body phase, secret check, dispatch on the task pool, reply, close.
// Lives on the server's single I/O thread; only the dispatch runs elsewhere.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<asio::io_context> io, std::shared_ptr<Gate> gate, tcp::socket socket,
             std::string secret, BridgeOptions options)
      : io_(std::move(io)),
        gate_(std::move(gate)),
        socket_(std::move(socket)),
        timer_(*io_),
        secret_(std::move(secret)),
        options_(std::move(options)) {
    request_.reserve(kReadChunk);
  }

  void start() { read_head(); }

  void close() {
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  // Reads once, allowing the read timeout; `then` gets the byte count (0: the peer closed).
  template <class Then>
  void read_once(Then then) {
    const uint64_t id = ++read_id_;
    timed_out_ = false;
    timer_.expires_after(options_.read_timeout);
    timer_.async_wait([self = shared_from_this(), id](const error_code& ec) {
      // A read that completed meanwhile moved read_id_ on: its timer must not touch the next read.
      if (ec || id != self->read_id_) return;
      self->timed_out_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this(), then](const error_code& ec, size_t n) mutable {
                              ++self->read_id_;
                              self->timer_.cancel();
                              if (self->timed_out_) return self->fail("deadline has elapsed");
                              if (ec == asio::error::eof) return then(size_t(0));
                              if (ec) return self->fail(system_error_text(ec));
                              then(n);
                            });
  }

  void read_head() {
    read_once([this](size_t n) {
      if (n == 0) return close();  // gone before the request was complete: nothing to answer
      request_.append(chunk_.data(), n);
      const size_t end = find_header_end(request_);
      if (end != std::string::npos) {
        head_ = parse_request_head(std::string_view(request_).substr(0, end));
        body_ = request_.substr(end + 4);
        request_.clear();
        request_.shrink_to_fit();
        return read_body();
      }
      if (request_.size() > kMaxHeaderBytes) return close();
      read_head();
    });
  }

  // The body is read with the same per-read limit as the header block: a client that announces a
  // body and then stalls would otherwise hold its connection for ever.
  void read_body() {
    if (body_.size() >= head_.content_length) return respond();
    read_once([this](size_t n) {
      if (n == 0) return respond();  // the body is what arrived
      body_.append(chunk_.data(), n);
      read_body();
    });
  }

  void respond() {
    if (!secret_matches(head_.secret, secret_)) return write(401, Json{{"error", "bad secret"}});
    spawn_task([self = shared_from_this()] {
      int status = 200;
      Json reply;
      try {
        reply = self->options_.dispatch(parse_body(self->body_), self->head_.method, self->head_.path);
      } catch (...) {
        status = 400;
        reply = Json{{"error", current_error().text()}};
      }
      std::lock_guard lock(self->gate_->mutex);
      if (self->gate_->stopped) return;
      asio::post(*self->io_, [self, status, reply = std::move(reply)] { self->write(status, reply); });
    });
  }

  void write(int status, const Json& value) {
    reply_ = format_reply(status, value);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        if (ec) log_failure(system_error_text(ec));
                        self->close();
                      });
  }

  void fail(const std::string& text) {
    log_failure(text);
    close();
  }

  // Held so that the socket and timer below are always destroyed before their context.
  std::shared_ptr<asio::io_context> io_;
  std::shared_ptr<Gate> gate_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  const std::string secret_;
  const BridgeOptions options_;
  std::array<char, kReadChunk> chunk_{};
  std::string request_;
  RequestHead head_;
  std::string body_;
  std::string reply_;
  uint64_t read_id_ = 0;
  bool timed_out_ = false;
};

}  // namespace

struct BridgeServer::Impl {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  tcp::acceptor acceptor{*io};
  BridgeOptions options;
  BridgeInfo info;
  std::thread thread;
  std::vector<std::weak_ptr<Connection>> live;  // touched on the I/O thread only

  void accept();
};

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    // A failed accept (out of descriptors, a peer that left at once) is skipped.
    if (!ec) {
      auto connection = std::make_shared<Connection>(io, gate, std::move(socket), info.secret, options);
      std::erase_if(live, [](const auto& w) { return w.expired(); });
      live.push_back(connection);
      connection->start();
    }
    accept();
  });
}

BridgeServer::BridgeServer(BridgeOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.dispatch) {
    impl_->options.dispatch = [](const Json& body, const std::string& method, const std::string& path) {
      return dispatch_bridge_request(body, method, path);
    };
  }
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  impl_->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl_->acceptor.bind(loopback, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error(system_error_text(ec));
  const auto local = impl_->acceptor.local_endpoint(ec);
  impl_->info.port = ec ? 0 : local.port();
  impl_->info.secret = make_secret();
  impl_->accept();
  impl_->thread = std::thread([io = impl_->io] { io->run(); });
}

BridgeServer::~BridgeServer() {
  {
    std::lock_guard lock(impl_->gate->mutex);
    impl_->gate->stopped = true;
  }
  // Everything pending ends aborted; the I/O thread returns once nothing is left to run.
  asio::post(*impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& w : impl->live) {
      if (auto connection = w.lock()) connection->close();
    }
    impl->live.clear();
  });
  impl_->thread.join();
}

const BridgeInfo& BridgeServer::info() const { return impl_->info; }

namespace {

struct BridgeCell {
  std::mutex mutex;
  // The launcher's bridge serves until the process ends, so it is never destroyed.
  std::unique_ptr<BridgeServer> server;
  std::optional<BridgeInfo> info;
};

BridgeCell& bridge_cell() {
  static BridgeCell* cell = new BridgeCell;
  return *cell;
}

}  // namespace

void start_bridge_server() {
  spawn_task([] {
    std::unique_ptr<BridgeServer> server;
    try {
      server = std::make_unique<BridgeServer>();
    } catch (...) {
      log::warn("bridge", "bridge: cannot listen: {}", current_error().text());
      return;
    }
    const uint16_t port = server->info().port;
    {
      auto& cell = bridge_cell();
      std::lock_guard lock(cell.mutex);
      if (cell.info) return;  // started twice: the first server keeps the published identity
      cell.info = server->info();
      cell.server = std::move(server);
    }
    log::info("bridge", "bridge: listening on 127.0.0.1:{}", port);
  });
}

std::optional<BridgeInfo> bridge_info() {
  auto& cell = bridge_cell();
  std::lock_guard lock(cell.mutex);
  return cell.info;
}

void register_services() {
  update_services([](Services& s) {
    s.social.start_bridge = [] { start_bridge_server(); };
    s.social.bridge_info = [] { return bridge_info(); };
  });
}

}  // namespace cv::bridge
