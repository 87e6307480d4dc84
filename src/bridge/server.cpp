#include "bridge/server.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/request.hpp"
#include "bridge/routes.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/tcp_owner.hpp"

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

// Why a connection was dropped without its reply.
enum class Drop { OverLimit, OutOfTime, Failed, OtherUser, PeerGone };

// What the connections of one server share. The atomics are read from any thread; the rest
// belongs to the I/O thread, apart from `stopped`, which is guarded by `gate`.
struct Shared {
  Shared(BridgeOptions opts, std::string key)
      : options(std::move(opts)), secret(std::move(key)), report_timer(*io) {}

  // Held first so that the timers and sockets that use it are always destroyed before it.
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  const BridgeOptions options;
  const std::string secret;
  const uid_t own_uid = ::geteuid();

  // Whether the server still takes answers: a dispatch that ends after the server was destroyed
  // drops its answer instead of posting to an I/O thread that no longer runs.
  std::mutex gate;
  bool stopped = false;

  std::atomic<size_t> open{0};
  std::atomic<size_t> unauthenticated{0};
  std::atomic<size_t> heard{0};  // without the secret, yet something was read from them
  std::atomic<size_t> buffered{0};

  // Drops since the last report line.
  size_t over_limit = 0, out_of_time = 0, failed = 0, other_users = 0, peers_gone = 0;
  std::string last_failure;
  asio::steady_timer report_timer;
  bool report_due = false;
  bool closing = false;  // the server is being destroyed: what ends now is not a drop
  bool said_owners_unknown = false;

  void note_drop(Drop why, const std::string& text = {}) {
    if (closing) return;
    if (why == Drop::OverLimit) ++over_limit;
    if (why == Drop::OutOfTime) ++out_of_time;
    if (why == Drop::OtherUser) ++other_users;
    if (why == Drop::PeerGone) ++peers_gone;
    if (why == Drop::Failed) {
      ++failed;
      last_failure = text;
    }
    if (report_due) return;
    // A flood of thousands of connections makes one line, not thousands.
    report_due = true;
    report_timer.expires_after(options.drop_report_period);
    report_timer.async_wait([this](const error_code& ec) {
      report_due = false;
      if (!ec) report();
    });
  }

  void report() {
    const size_t total = over_limit + out_of_time + failed + other_users + peers_gone;
    if (total == 0) return;
    std::string line = fmt::format(
        "bridge: dropped {} connection{}: {} over the limits, {} out of time, {} failed, {} from other "
        "users, {} whose peer had gone",
        total, total == 1 ? "" : "s", over_limit, out_of_time, failed, other_users, peers_gone);
    if (failed > 0) line += " (last: " + last_failure + ")";
    // Refusals past the caps mean some local process floods the port, and another user's process
    // has no business with it: either is worth a warning.
    if (over_limit > 0 || other_users > 0) {
      log::warn("bridge", "{}", line);
    } else {
      log::debug("bridge", "{}", line);
    }
    over_limit = out_of_time = failed = other_users = peers_gone = 0;
    last_failure.clear();
  }
};

}  // namespace

namespace {

// One exchange: header block, secret check, body, dispatch on the task pool, reply, close. Lives
// on the server's single I/O thread; only the dispatch runs elsewhere. The header block and the
// body each have one deadline for the whole phase, and the secret is checked before any body is
// read, so that a client without it holds a few bytes for a bounded time.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Shared> shared, tcp::socket socket)
      : shared_(std::move(shared)), socket_(std::move(socket)), timer_(*shared_->io) {
    ++shared_->open;
    ++shared_->unauthenticated;
  }
  ~Connection() {
    release();
    shared_->buffered -= accounted_;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    request_.reserve(kReadChunk);
    account();
    arm(shared_->options.header_timeout);
    read_head();
  }

  void close() {
    error_code ignored;
    disarm();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    release();
  }

  // Open and not yet shown the secret: what a newcomer at a cap may push out.
  bool waiting_for_secret() const { return !closed_ && !authenticated_; }
  // Of those, one that has sent bytes without the secret in them: pushed out first, since a
  // client that sends its whole request at once has either shown the secret or sent nothing yet.
  bool heard_without_secret() const { return waiting_for_secret() && heard_; }

 private:
  // One deadline for the phase that begins now; a read that is waiting when it passes fails.
  void arm(std::chrono::milliseconds limit) {
    const uint64_t phase = ++phase_;
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), phase](const error_code& ec) {
      // A phase that ended meanwhile moved phase_ on: its timer must not touch the next one.
      if (ec || phase != self->phase_) return;
      self->timed_out_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void disarm() {
    ++phase_;
    timer_.cancel();
  }

  // A closed connection leaves the counts at once, not when its last handler has run, so that a
  // newcomer that closed the oldest one takes exactly its place.
  void release() {
    if (closed_) return;
    closed_ = true;
    --shared_->open;
    if (!authenticated_) {
      --shared_->unauthenticated;
      if (heard_) --shared_->heard;
    }
  }

  // Reads once within the phase's deadline; `then` gets the byte count (0: the peer closed).
  template <class Then>
  void read_once(Then then) {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this(), then](const error_code& ec, size_t n) mutable {
                              // Closed here while a completed read was queued: nothing more to do.
                              if (self->closed_) return;
                              if (self->timed_out_)
                                return self->drop(Drop::OutOfTime, "deadline has elapsed");
                              if (ec == asio::error::eof) return then(size_t(0));
                              if (ec == asio::error::operation_aborted) return self->close();  // closed here
                              if (ec) return self->drop(Drop::Failed, system_error_text(ec));
                              then(n);
                            });
  }

  void read_head() {
    read_once([this](size_t n) {
      if (n == 0) return close();  // gone before the request was complete: nothing to answer
      request_.append(chunk_.data(), n);
      account();
      if (!heard_) {
        heard_ = true;
        ++shared_->heard;
      }
      const size_t end = find_header_end(request_);
      if (end == std::string::npos) {
        if (request_.size() > kMaxHeaderBytes) return close();
        return read_head();
      }
      head_ = parse_request_head(std::string_view(request_).substr(0, end));
      body_ = request_.substr(end + 4);
      request_ = std::string();
      account();
      if (!secret_matches(head_.secret, shared_->secret)) return refuse();
      authenticated_ = true;
      --shared_->unauthenticated;
      --shared_->heard;
      body_.reserve(head_.content_length + kReadChunk);
      account();
      arm(shared_->options.body_timeout);
      read_body();
    });
  }

  void read_body() {
    if (body_.size() >= head_.content_length) return respond();
    read_once([this](size_t n) {
      if (n == 0) return respond();  // the body is what arrived
      body_.append(chunk_.data(), n);
      account();
      read_body();
    });
  }

  // The answer to a wrong secret goes out without reading the body. The announced body is then
  // read and thrown away (within the body deadline), so that the close does not reset the
  // connection under a client that is still sending and lose the answer on its way.
  void refuse() {
    discard_ = head_.content_length > body_.size() ? head_.content_length - body_.size() : 0;
    body_ = std::string();
    account();
    arm(shared_->options.body_timeout);
    reply_ = format_reply(401, Json{{"error", "bad secret"}});
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        if (ec == asio::error::operation_aborted) return self->close();
                        if (ec) return self->drop(Drop::Failed, system_error_text(ec));
                        self->discard_body();
                      });
  }

  void discard_body() {
    if (discard_ == 0) return close();
    read_once([this](size_t n) {
      if (n == 0) return close();
      discard_ -= std::min(n, discard_);
      discard_body();
    });
  }

  void respond() {
    disarm();
    spawn_task([self = shared_from_this()] {
      int status = 200;
      Json reply;
      try {
        reply =
            self->shared_->options.dispatch(parse_body(self->body_), self->head_.method, self->head_.path);
      } catch (...) {
        status = 400;
        reply = Json{{"error", current_error().text()}};
      }
      std::lock_guard lock(self->shared_->gate);
      if (self->shared_->stopped) return;
      asio::post(*self->shared_->io,
                 [self, status, reply = std::move(reply)] { self->write(status, reply); });
    });
  }

  void write(int status, const Json& value) {
    reply_ = format_reply(status, value);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        if (ec && ec != asio::error::operation_aborted)
                          return self->drop(Drop::Failed, system_error_text(ec));
                        self->close();
                      });
  }

  void drop(Drop why, const std::string& text) {
    shared_->note_drop(why, text);
    close();
  }

  // Keeps the server's count of buffered bytes in step with this connection's buffers.
  void account() {
    const size_t now = request_.capacity() + body_.capacity();
    if (now >= accounted_) {
      shared_->buffered += now - accounted_;
    } else {
      shared_->buffered -= accounted_ - now;
    }
    accounted_ = now;
  }

  const std::shared_ptr<Shared> shared_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, kReadChunk> chunk_{};
  std::string request_;
  RequestHead head_;
  std::string body_;
  std::string reply_;
  size_t discard_ = 0;
  size_t accounted_ = 0;
  uint64_t phase_ = 0;
  bool timed_out_ = false;
  bool heard_ = false;
  bool authenticated_ = false;
  bool closed_ = false;
};

}  // namespace

struct BridgeServer::Impl {
  std::shared_ptr<Shared> shared;
  tcp::acceptor acceptor;
  BridgeInfo info;
  std::thread thread;
  std::vector<std::weak_ptr<Connection>> live;  // touched on the I/O thread only

  explicit Impl(std::shared_ptr<Shared> s) : shared(std::move(s)), acceptor(*shared->io) {}
  void accept();
  void admit(tcp::socket socket);
  std::optional<Drop> refused_owner(tcp::socket& socket);
  bool close_oldest_without_secret();
};

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    // Closed by the server's end: an accept that completed just before is let go with it, and
    // no further accept is started on the closed listener (it would fail at once, for ever).
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    // A failed accept (out of descriptors, a peer that left at once) is skipped.
    if (!ec) admit(std::move(socket));
    accept();
  });
}

// Loopback is shared by every user of the machine: a connection from another user's process is
// closed before it holds anything, and so is one whose owner can no longer be named. At a cap the
// connection that has waited longest without the secret makes room, so that silent connections,
// however often reopened, cannot keep out the game, which sends its request at once. One that sent
// bytes without the secret goes before one not heard from yet, which may be the game's, accepted
// before its request arrived.
void BridgeServer::Impl::admit(tcp::socket socket) {
  error_code ignored;
  if (const auto why = refused_owner(socket)) {
    socket.close(ignored);
    shared->note_drop(*why);
    return;
  }
  std::erase_if(live, [](const auto& w) { return w.expired(); });
  const auto& options = shared->options;
  if (shared->open >= options.max_connections || shared->unauthenticated >= options.max_unauthenticated) {
    shared->note_drop(Drop::OverLimit);
    if (!close_oldest_without_secret()) {
      socket.close(ignored);  // every connection has shown the secret: none is pushed out
      return;
    }
  }
  auto connection = std::make_shared<Connection>(shared, std::move(socket));
  live.push_back(connection);
  connection->start();
}

// Why a connection is refused for the owner of its peer's socket, if it is. A peer that has
// closed its socket already has no owner left to name, yet its request may wait unread: whoever
// sent it, it is not served. Only when the kernel's tables cannot be read at all is the owner
// left unchecked, and the secret alone decides.
std::optional<Drop> BridgeServer::Impl::refused_owner(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const auto owner = shared->options.peer_owner ? shared->options.peer_owner(fd) : tcp_peer_owner(fd);
  switch (owner.kind) {
    case PeerOwner::Kind::Named:
      if (owner.uid != shared->own_uid) return Drop::OtherUser;
      return std::nullopt;
    case PeerOwner::Kind::Unnamed:
      return Drop::PeerGone;
    case PeerOwner::Kind::Unknown:
      if (!shared->said_owners_unknown) {
        shared->said_owners_unknown = true;
        log::warn("bridge",
                  "bridge: cannot tell which user a connection comes from (neither the socket diagnostics "
                  "nor /proc/net/tcp can be read); the secret alone decides");
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// `live` is in the order of acceptance, so the first one found is the oldest.
bool BridgeServer::Impl::close_oldest_without_secret() {
  for (const bool heard_only : {true, false}) {
    for (const auto& w : live) {
      auto connection = w.lock();
      if (connection &&
          (heard_only ? connection->heard_without_secret() : connection->waiting_for_secret())) {
        connection->close();
        return true;
      }
    }
  }
  return false;
}

BridgeServer::BridgeServer(BridgeOptions options) {
  if (!options.dispatch) {
    options.dispatch = [](const Json& body, const std::string& method, const std::string& path) {
      return dispatch_bridge_request(body, method, path);
    };
  }
  impl_ = std::make_shared<Impl>(std::make_shared<Shared>(std::move(options), make_secret()));
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  impl_->acceptor.open(loopback.protocol(), ec);
  if (!ec) impl_->acceptor.bind(loopback, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw Error(system_error_text(ec));
  const auto local = impl_->acceptor.local_endpoint(ec);
  impl_->info.port = ec ? 0 : local.port();
  impl_->info.secret = impl_->shared->secret;
  impl_->accept();
  impl_->thread = std::thread([io = impl_->shared->io] { io->run(); });
}

BridgeServer::~BridgeServer() {
  {
    std::lock_guard lock(impl_->shared->gate);
    impl_->shared->stopped = true;
  }
  // Everything pending ends aborted; the I/O thread returns once nothing is left to run.
  asio::post(*impl_->shared->io, [impl = impl_.get()] {
    impl->shared->report();
    impl->shared->closing = true;
    impl->shared->report_timer.cancel();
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

BridgeLoad BridgeServer::load() const {
  return {impl_->shared->open.load(), impl_->shared->unauthenticated.load(), impl_->shared->heard.load(),
          impl_->shared->buffered.load()};
}

namespace {

struct BridgeCell {
  std::mutex mutex;
  std::condition_variable started;
  int starting = 0;  // starts whose task has not finished yet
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
  {
    auto& cell = bridge_cell();
    std::lock_guard lock(cell.mutex);
    ++cell.starting;
  }
  spawn_task([] {
    auto& cell = bridge_cell();
    std::unique_ptr<BridgeServer> server;
    try {
      server = std::make_unique<BridgeServer>();
    } catch (...) {
      log::warn("bridge", "bridge: cannot listen: {}", current_error().text());
    }
    std::optional<uint16_t> port;
    std::unique_ptr<BridgeServer> unused;
    {
      std::lock_guard lock(cell.mutex);
      if (server && !cell.info) {
        port = server->info().port;
        cell.info = server->info();
        cell.server = std::move(server);
      } else {
        // Started twice: the first server keeps the published identity.
        unused = std::move(server);
      }
    }
    unused.reset();
    if (port) log::info("bridge", "bridge: listening on 127.0.0.1:{}", *port);
    // Counted down last, so that a stop waits for everything this start does.
    {
      std::lock_guard lock(cell.mutex);
      --cell.starting;
    }
    cell.started.notify_all();
  });
}

std::optional<BridgeInfo> bridge_info() {
  auto& cell = bridge_cell();
  std::lock_guard lock(cell.mutex);
  return cell.info;
}

void stop_bridge_server_for_tests() {
  auto& cell = bridge_cell();
  std::unique_ptr<BridgeServer> server;
  {
    std::unique_lock lock(cell.mutex);
    cell.started.wait(lock, [&] { return cell.starting == 0; });
    server = std::move(cell.server);
    cell.info.reset();
  }
  server.reset();  // outside the lock: closing waits for the server's I/O thread
}

void register_services() {
  update_services([](Services& s) {
    s.social.start_bridge = [] { start_bridge_server(); };
    s.social.bridge_info = [] { return bridge_info(); };
  });
}

}  // namespace cv::bridge
