/*
 * Runs a test peer on one background io thread. It accepts loopback TCP, with TLS if asked, and
 * reads each request head itself. A request that is not an upgrade is relayed to a local backend
 * or answered 404, while an upgrade is refused, held or accepted. Each accepted one becomes a Conn
 * that goes to a handler thread or to the queue behind next_connection. Calls that send, ping,
 * close or drop are posted to the io thread and waited for, and received frames come back through
 * queues under the connection's mutex. Server-wide state sits under the mutex in Impl.
 */
#include "support/ws_server.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_server.hpp"
#include "support/test_ca.hpp"

namespace cv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The request line and headers of one raw HTTP head.
WsUpgrade parse_head(const std::string& head) {
  WsUpgrade u;
  size_t eol = head.find("\r\n");
  const std::string line = head.substr(0, eol);
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4, "/a?x=1". With fewer than two spaces the target stays empty.
  if (sp1 != std::string::npos && sp2 > sp1) u.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = u.target.find('?');
  // Without a "?" q is npos, so the path is the whole target and the query stays empty.
  u.path = u.target.substr(0, q);
  if (q != std::string::npos) u.query = u.target.substr(q + 1);
  size_t pos = eol + 2;
  while (pos < head.size()) {
    const size_t end = head.find("\r\n", pos);
    const std::string h = head.substr(pos, end - pos);
    pos = end == std::string::npos ? head.size() : end + 2;
    const size_t colon = h.find(':');
    // The blank line that ends the head has no colon and is skipped here too.
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps every value, since the map is a multimap.
    u.headers.emplace(lower(h.substr(0, colon)), value);
  }
  return u;
}

const char* reason_of(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

}  // namespace

// The HTTP fakes' own readings, so both kinds of fake decode alike.
std::optional<std::string> WsUpgrade::header(const std::string& name) const {
  FakeRequest r;
  r.headers = headers;
  return r.header(name);
}

std::optional<std::string> WsUpgrade::param(const std::string& name) const {
  FakeRequest r;
  r.query = query;
  return r.param(name);
}

// State shared by the io thread, the handler threads and the test. The acceptor is built from ioc,
// so ioc has to be declared before it.
struct FakeWsServer::Impl {
  bool tls = false;
  asio::io_context ioc;
  std::unique_ptr<ssl::context> tls_ctx;
  tcp::acceptor acceptor{ioc};
  std::thread io_thread;

  // Guards the fields from policy down to stopping. Nothing may wait for the io thread while
  // holding it, because that thread takes it too.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::function<int(const WsUpgrade&)> policy;
  std::function<void(std::shared_ptr<FakeWsConnection>)> handler;
  std::map<std::string, std::function<void(std::shared_ptr<FakeWsConnection>)>> path_handlers;
  int forward_port = 0;
  size_t upgrades = 0;
  std::deque<std::shared_ptr<FakeWsConnection>> waiting;
  // Weak, so the list does not keep finished connections alive. The destructor drops those that
  // still exist.
  std::vector<std::weak_ptr<FakeWsConnection>> all;
  // Joined in the destructor, so a handler has to return for the server to end.
  std::vector<std::thread> handler_threads;
  std::vector<std::shared_ptr<void>> held;  // upgrades left unanswered
  bool stopping = false;  // set first by the destructor: a connection completed later gets no handler

  void accept_next();
  template <class Next>
  void serve(std::shared_ptr<websocket::stream<Next>> ws);
  void accepted(std::shared_ptr<FakeWsConnection> conn) {
    std::unique_lock lock(mu);
    // The destructor has taken its list of connections and threads to end: one more would be missed.
    if (stopping) return;
    all.push_back(conn);
    // The map runs in ascending order and prefixes of one path sort shorter first, so the last
    // match is the longest. With "/api" and "/api/ws" set, "/api/ws/1" goes to "/api/ws". The
    // general handler serves only when no prefix matches.
    auto h = handler;
    for (const auto& [prefix, fn] : path_handlers)
      if (conn->upgrade().path.compare(0, prefix.size(), prefix) == 0) h = fn;
    if (h) {
      // The thread takes its own copies of the handler and the connection, so a handler replaced
      // later does not affect it.
      handler_threads.emplace_back([h, conn] { h(conn); });
    } else {
      waiting.push_back(std::move(conn));
      cv.notify_all();
    }
  }
};

namespace {

// One accepted connection over a plain or a TLS stream. The stream is operated on the io thread
// only; other threads post work to it and wait on the queues. It must be owned by a shared_ptr, as
// pending operations hold a reference to it.
template <class Next>
class Conn final : public FakeWsConnection, public std::enable_shared_from_this<Conn<Next>> {
 public:
  Conn(std::shared_ptr<websocket::stream<Next>> ws, WsUpgrade up, asio::io_context& ioc)
      : ws_(std::move(ws)), up_(std::move(up)), ioc_(ioc) {}

  // Cannot be part of the constructor, because read_next needs shared_from_this. The callback is
  // set before the first read, since control frames are noticed only while a read is in progress.
  void start() {  // io thread, after the accept
    // The stream owns the callback and this object owns the stream: no reference back.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(mu_);
      pongs_.emplace_back(payload.data(), payload.size());
      cv_.notify_all();
    });
    read_next();
  }

  const WsUpgrade& upgrade() const override { return up_; }

  bool send_text(const std::string& text) override { return write(true, text); }
  bool send_binary(const std::string& data) override { return write(false, data); }

  // The payload has to fit the 125 bytes a WebSocket control frame can carry. True means the ping
  // was written, not that it was answered; pong() waits for the answer.
  bool ping(const std::string& payload) override {
    return run([this, payload](std::function<void(bool)> done) {
      ws_->async_ping(websocket::ping_data(payload.c_str(), payload.size()),
                      [done](beast::error_code ec) { done(!ec); });
    });
  }

  std::optional<WsFrame> read(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || ended_; })) return std::nullopt;
    // The end is copied, not taken, so every later read returns it again at once.
    if (frames_.empty()) return *ended_;
    WsFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  std::optional<std::string> pong(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    // The connection's end does not wake this wait: with no pong queued it lasts the full timeout.
    if (!cv_.wait_for(lock, timeout, [&] { return !pongs_.empty(); })) return std::nullopt;
    std::string p = std::move(pongs_.front());
    pongs_.pop_front();
    return p;
  }

  void close(uint16_t code) override {
    run([this, code](std::function<void(bool)> done) {
      // Set on the io thread before the close starts, so a read that completes afterwards does not
      // start another.
      closing_ = true;
      ws_->async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                       [self = this->shared_from_this(), done](beast::error_code ec) {
                         // Recorded before done, so the end is already visible to readers when
                         // close() goes on.
                         self->end(ec ? WsFrame::Kind::End : WsFrame::Kind::Close);
                         done(!ec);
                       });
    });
    // Closes the TCP connection even if the client did not answer in time. If a Close was recorded
    // above, the End from here changes nothing.
    drop(false);
  }

  void drop(bool reset) override {
    // Shared with the posted work, which may run after the bounded wait below has given up.
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    asio::post(ioc_, [self = this->shared_from_this(), p, reset] {
      beast::error_code ignored;
      // Works on the TCP socket beneath any TLS, so neither a close frame nor a TLS closing alert
      // is sent.
      auto& s = beast::get_lowest_layer(*self->ws_).socket();
      if (reset) {
        s.set_option(asio::socket_base::linger(true, 0), ignored);  // close sends RST
      } else {
        s.shutdown(tcp::socket::shutdown_both, ignored);
      }
      s.close(ignored);
      // An operation the WebSocket layer holds suspended is not ended by closing the socket.
      self->end(WsFrame::Kind::End);
      p->set_value();
    });
    f.wait_for(std::chrono::seconds(5));
  }

 private:
  // Keeps exactly one read pending, which is what fills the queues and answers the client's
  // control frames. The pending read holds the connection, so it lives on even when the test has
  // let go of its pointer.
  void read_next() {
    auto self = this->shared_from_this();
    ws_->async_read(buf_, [self](beast::error_code ec, size_t) {
      std::lock_guard lock(self->mu_);
      if (!ec) {
        WsFrame f;
        f.kind = self->ws_->got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
        f.data = beast::buffers_to_string(self->buf_.data());
        // The next message is appended to the same buffer, so the old one must be gone first or it
        // would be delivered again.
        self->buf_.consume(self->buf_.size());
        self->frames_.push_back(std::move(f));
        self->cv_.notify_all();
        // Once our close is sent, the close itself reads the client's answer: a read started
        // beside it could leave both waiting with the answer already received.
        if (!self->closing_) self->read_next();
        return;
      }
      self->end_locked(ec == websocket::error::closed ? WsFrame::Kind::Close : WsFrame::Kind::End);
    });
  }

  // The connection's end, seen by readers once the frames before it are taken (the first end
  // stands).
  void end(WsFrame::Kind kind) {
    std::lock_guard lock(mu_);
    end_locked(kind);
  }
  // The caller holds mu_ and is on the io thread, where the stream's close reason may be read.
  void end_locked(WsFrame::Kind kind) {
    if (ended_) return;
    WsFrame f;
    f.kind = kind;
    if (kind == WsFrame::Kind::Close) f.close_code = static_cast<uint16_t>(ws_->reason().code);
    ended_ = f;
    cv_.notify_all();
  }

  bool write(bool text, const std::string& data) {
    // Owned by the completion handler as well, so the bytes outlive a caller that stopped waiting.
    auto payload = std::make_shared<std::string>(data);
    return run([this, text, payload](std::function<void(bool)> done) {
      // Text or binary is a setting of the stream, so it is set on the io thread right before its
      // own write.
      ws_->text(text);
      ws_->async_write(asio::buffer(*payload), [done, payload](beast::error_code ec, size_t) { done(!ec); });
    });
  }

  // Runs one write-side operation on the io thread and waits for it (bounded).
  bool run(std::function<void(std::function<void(bool)>)> op) {
    // Lets one caller at a time start an operation and wait, so two threads' writes do not
    // overlap. Calling this from the io thread would block the very loop it waits for.
    std::lock_guard turn(send_mu_);
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    asio::post(ioc_, [self = this->shared_from_this(), op, p] { op([p](bool ok) { p->set_value(ok); }); });
    // False covers both a failed operation and one without a result after ten seconds.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
    return f.get();
  }

  std::shared_ptr<websocket::stream<Next>> ws_;
  WsUpgrade up_;
  asio::io_context& ioc_;
  beast::flat_buffer buf_;
  // Held for a whole send and its wait, apart from mu_, so frames can still be queued and read
  // meanwhile. mu_ guards frames_, pongs_ and ended_.
  std::mutex send_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WsFrame> frames_;
  std::deque<std::string> pongs_;
  std::optional<WsFrame> ended_;
  bool closing_ = false;  // io thread only
};

// Bytes both ways between a client stream and a backend socket until either side ends.
template <class Stream>
void pipe(std::shared_ptr<Stream> from, std::shared_ptr<tcp::socket> to, std::shared_ptr<void> keep) {
  // One chunk is in flight at a time: the next read starts only after the write, so the buffer can
  // be reused and a slow receiver slows the sender.
  auto buf = std::make_shared<std::array<char, 16384>>();
  from->async_read_some(asio::buffer(*buf), [from, to, keep, buf](beast::error_code ec, size_t n) {
    if (ec) {
      beast::error_code ignored;
      // Only the sending half is closed, so the backend can still finish its answer to a client
      // that has stopped sending.
      to->shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    asio::async_write(*to, asio::buffer(buf->data(), n), [from, to, keep, buf](beast::error_code ec, size_t) {
      if (!ec) pipe(from, to, keep);
    });
  });
}

}  // namespace

void FakeWsServer::Impl::accept_next() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // closed
    if (tls) {
      auto ws = std::make_shared<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket),
                                                                                          *tls_ctx);
      // The handshake runs beside the next accept, so a slow client does not hold up others. On
      // failure the last reference to the stream goes and the socket closes.
      ws->next_layer().async_handshake(ssl::stream_base::server, [this, ws](beast::error_code ec) {
        if (!ec) serve(ws);
      });
    } else {
      serve(std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket)));
    }
    accept_next();
  });
}

// Reads the head before the WebSocket layer sees it, because the choice between relay, refusal and
// accept depends on it. Every branch that goes on later must pass ws along, or the connection
// closes when this handler returns.
template <class Next>
void FakeWsServer::Impl::serve(std::shared_ptr<websocket::stream<Next>> ws) {
  auto raw = std::make_shared<std::string>();
  asio::async_read_until(
      ws->next_layer(), asio::dynamic_buffer(*raw), "\r\n\r\n",
      [this, ws, raw](beast::error_code ec, size_t head_len) {
        if (ec) return;
        // The read may have taken bytes past the blank line. Only the head is parsed, while raw
        // keeps everything for the relay or the accept.
        WsUpgrade up = parse_head(raw->substr(0, head_len));
        const bool is_upgrade =
            lower(up.header("upgrade").value_or("")).find("websocket") != std::string::npos;
        if (!is_upgrade) {
          int port;
          {
            std::lock_guard lock(mu);
            port = forward_port;
          }
          if (port == 0) {
            auto reply = std::make_shared<std::string>(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            asio::async_write(ws->next_layer(), asio::buffer(*reply), [ws, reply](beast::error_code, size_t) {
              beast::error_code ignored;
              beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
          }
          auto backend = std::make_shared<tcp::socket>(ioc);
          backend->async_connect(
              tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)),
              [ws, raw, backend](beast::error_code ec) {
                if (ec) return;
                // Sends the head and whatever followed it first. The pumps start after this write,
                // so the backend gets the bytes in their original order.
                asio::async_write(
                    *backend, asio::buffer(*raw), [ws, raw, backend](beast::error_code ec, size_t) {
                      if (ec) return;
                      // Points at the layer below the WebSocket but shares ownership of the whole
                      // stream.
                      auto front = std::shared_ptr<Next>(ws, &ws->next_layer());
                      pipe(front, backend, ws);
                      // Backend to client: the same pump the other way, written through the client's stream.
                      auto buf = std::make_shared<std::array<char, 16384>>();
                      auto back = std::make_shared<std::function<void()>>();
                      // The pump holds itself only through its pending operation: a self-held pump
                      // outlived a teardown that stopped the loop with a read still pending.
                      std::weak_ptr<std::function<void()>> weak = back;
                      *back = [ws, backend, buf, weak] {
                        // The strong reference moves into the pending read and then the write, so
                        // the pump lives just as long as one of them is outstanding.
                        auto self = weak.lock();
                        if (!self) return;
                        backend->async_read_some(
                            asio::buffer(*buf), [ws, backend, buf, self](beast::error_code ec, size_t n) {
                              if (ec) {
                                beast::error_code ignored;
                                // Shutting both directions also ends the client-side read, which
                                // stops the other pump.
                                beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both,
                                                                               ignored);
                                return;
                              }
                              asio::async_write(ws->next_layer(), asio::buffer(buf->data(), n),
                                                [self](beast::error_code ec, size_t) {
                                                  if (!ec) (*self)();
                                                });
                            });
                      };
                      (*back)();
                    });
              });
          return;
        }
        int refuse = 0;
        {
          std::lock_guard lock(mu);
          ++upgrades;
          // Runs on the io thread with mu held, so a policy must not call back into the server's
          // locking methods, such as upgrades(). Without a policy every upgrade is accepted.
          if (policy) refuse = policy(up);
        }
        if (refuse == FakeWsServer::kNoAnswer) {
          std::lock_guard lock(mu);
          // Keeping the stream keeps its socket open; without this the client would see a
          // disconnect instead of silence.
          held.push_back(ws);
          return;
        }
        if (refuse != 0) {
          auto reply =
              std::make_shared<std::string>("HTTP/1.1 " + std::to_string(refuse) + " " + reason_of(refuse) +
                                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          asio::async_write(ws->next_layer(), asio::buffer(*reply), [ws, reply](beast::error_code, size_t) {
            beast::error_code ignored;
            beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
          });
          return;
        }
        // No handshake or idle limit and no automatic pings, so a test may leave a connection
        // quiet for as long as it likes and sees only the pings it sends.
        ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        // Hands over the bytes already read. Otherwise the handshake would wait for a request that
        // has already been taken from the socket.
        ws->async_accept(asio::buffer(*raw),
                         [this, ws, raw, up = std::move(up)](beast::error_code ec) mutable {
                           if (ec) return;
                           auto conn = std::make_shared<Conn<Next>>(ws, std::move(up), ioc);
                           conn->start();
                           accepted(conn);
                         });
      });
}

FakeWsServer::FakeWsServer(Tls tls) : impl_(std::make_shared<Impl>()) {
  Impl& im = *impl_;
  im.tls = tls == Tls::On;
  if (im.tls) {
    const TestCa& ca = TestCa::get();
    im.tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    im.tls_ctx->use_certificate_chain(asio::buffer(ca.cert_pem));
    im.tls_ctx->use_private_key(asio::buffer(ca.key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free one. It is bound before the constructor returns, so port()
  // and the URLs work at once.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  im.acceptor.open(ep.protocol());
  im.acceptor.set_option(asio::socket_base::reuse_address(true));
  im.acceptor.bind(ep);
  im.acceptor.listen();
  im.accept_next();
  im.io_thread = std::thread([&im] {
    auto work = asio::make_work_guard(im.ioc);  // runs until the destructor stops it
    im.ioc.run();
  });
}

// The order matters: stop taking connections, end the live ones, join their handlers, and only
// then stop the loop those handlers may still be sending through.
FakeWsServer::~FakeWsServer() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    im.stopping = true;
  }
  // Posted because the acceptor is in use on the io thread. Closing it fails the pending accept,
  // which ends the accept chain.
  asio::post(im.ioc, [&im] {
    beast::error_code ignored;
    im.acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<FakeWsConnection>> live;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(im.mu);
    for (auto& w : im.all) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
    im.waiting.clear();
  }
  // Done without the lock, as each drop waits for the io thread and that thread may be waiting for
  // mu. The drop also wakes a handler blocked in read().
  for (auto& c : live) c->drop();
  {
    std::lock_guard lock(im.mu);
    // No thread can be added after this, since stopping is already set.
    threads = std::move(im.handler_threads);
  }
  for (auto& t : threads) t.join();
  live.clear();
  im.ioc.stop();
  im.io_thread.join();
  // The io thread has ended, so nothing else touches the list and no lock is needed.
  im.held.clear();
}

uint16_t FakeWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeWsServer::url() const {
  return (impl_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port());
}

std::string FakeWsServer::http_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

void FakeWsServer::set_upgrade_policy(std::function<int(const WsUpgrade&)> policy) {
  std::lock_guard lock(impl_->mu);
  impl_->policy = std::move(policy);
}

// Applies to connections completed from now on; those already queued stay there for
// next_connection().
void FakeWsServer::on_connection(std::function<void(std::shared_ptr<FakeWsConnection>)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void FakeWsServer::on_path(const std::string& prefix,
                           std::function<void(std::shared_ptr<FakeWsConnection>)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->path_handlers[prefix] = std::move(handler);
}

void FakeWsServer::forward_http_to(int port) {
  std::lock_guard lock(impl_->mu);
  impl_->forward_port = port;
}

std::shared_ptr<FakeWsConnection> FakeWsServer::next_connection(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // Gives null on timeout. Connections come out in the order they were accepted.
  if (!impl_->cv.wait_for(lock, timeout, [&] { return !impl_->waiting.empty(); })) return nullptr;
  auto c = std::move(impl_->waiting.front());
  impl_->waiting.pop_front();
  return c;
}

size_t FakeWsServer::upgrades() const {
  std::lock_guard lock(impl_->mu);
  return impl_->upgrades;
}

}  // namespace cv::test
