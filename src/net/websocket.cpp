/*
 * Offers blocking WebSocket calls on top of asynchronous Boost.Beast operations. The constructor
 * starts a thread that runs an io_context, and from then on its handlers alone work the resolver
 * and the socket; calling threads post work there and wait in run_and_wait for the outcome.
 * Incoming messages travel from on_read through the bounded inbox in Shared to read(), which
 * restarts a paused reader. Cancelling sets a flag under the shared mutex before it drops the
 * socket, so the errors this causes can be told from real failures. Teardown detaches the
 * canceller first, then stops and joins the thread.
 */
#include "net/websocket.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/task.hpp"
#include "net/http.hpp"
#include "net/tls_roots.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Reading stops while this much is waiting for the owner, so a slow reader holds the peer back
// instead of growing the queue.
constexpr size_t kMaxQueuedBytes = 4u << 20;
// A second limit beside the bytes, because empty or tiny messages would hardly move the byte
// count.
constexpr size_t kMaxQueuedMessages = 256;

// Brackets go back around an IPv6 host, so "::1" and "443" give "[::1]:443". ConnOf also uses this
// form as the handshake's host, and bare_host() takes it apart again.
std::string where(const WsAddress& a) {  // for error texts: never the path or query
  return (a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host) + ":" + a.port;
}

}  // namespace

WsAddress parse_ws_address(const std::string& url) {
  std::string_view u = url;
  WsAddress a;
  if (text::starts_with(u, "wss://")) {
    a.tls = true;
    a.port = "443";
    u.remove_prefix(6);
  } else if (text::starts_with(u, "ws://")) {
    a.port = "80";
    u.remove_prefix(5);
  } else {
    throw Error("invalid WebSocket address: only ws:// and wss:// addresses are supported");
  }
  // The authority ends at the first of these three, so an '@' or ':' further on in the path or
  // query is not taken for credentials or a port.
  const size_t slash = u.find_first_of("/?#");
  std::string_view authority = u.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view rest = u.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    a.target = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
  }
  if (authority.find('@') != std::string_view::npos) {
    throw Error("invalid WebSocket address: a user name or password in the address is not supported");
  }
  const Error bad("invalid WebSocket address");
  if (!authority.empty() && authority[0] == '[') {
    // An IPv6 literal has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives host "::1" and port "8080", while "[::1]" keeps the scheme's default
    // port.
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) throw bad;
    a.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty()) {
      if (authority[0] != ':') throw bad;
      a.port = std::string(authority.substr(1));
    }
  } else {
    const size_t colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) a.port = std::string(authority.substr(colon + 1));
  }
  // The order matters: with at most five characters, all of them digits, std::stoul can neither
  // throw nor overflow. 65535 passes and 65536 does not; "host:" fails because its port is empty.
  const bool port_ok = !a.port.empty() && a.port.size() <= 5 &&
                       a.port.find_first_not_of("0123456789") == std::string::npos &&
                       std::stoul(a.port) <= 65535;
  if (a.host.empty() || !port_ok) throw bad;
  return a;
}

namespace {

std::unique_ptr<ssl::context> make_tls_context() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx->set_verify_mode(ssl::verify_peer);
  // With built-in roots the context gets the store from root_store(), which already holds the test
  // roots. Without them the system's paths serve, and the test roots have to be added separately.
  if (builtin_roots().empty()) {
    ctx->set_default_verify_paths();
    const std::string extra = test_roots();
    boost::system::error_code ignored;  // a list without certificates adds nothing
    if (!extra.empty()) ctx->add_certificate_authority(asio::buffer(extra), ignored);
  } else if (X509_STORE* store = root_store()) {
    SSL_CTX_set_cert_store(ctx->native_handle(), store);  // the context takes it
  }
  return ctx;
}

bool is_clean_end(const beast::error_code& ec) {
  // A peer that goes away without a close frame: TCP's end of stream, or TLS cut short.
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
         ec == ssl::error::stream_truncated;
}

// What the connection's thread and the owner's threads share, under `mu`.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<WsMessage> inbox;
  // Sum of the data sizes in `inbox`: on_read adds, read() subtracts, both under `mu`.
  size_t inbox_bytes = 0;
  // Set by start_reading when the inbox is full. No read is pending then, so read() has to start
  // the next one.
  bool read_paused = false;
  std::optional<WsMessage> ended;  // Close or End, returned by every read after the inbox
  // Text of the read error. The first end wins: on_read sets either this or `ended`, and leaves
  // both alone once one is set.
  std::optional<std::string> failed;
  bool cancelled = false;
};

// The stream-type-specific half: plain or TLS under the same WebSocket layer.
class Conn {
 public:
  virtual ~Conn() = default;
  // `done` gets an error code and the name of the step that failed, such as "TLS with host:443";
  // the constructor makes that the outer error and the library's text its cause.
  virtual void async_open(const WsAddress& a, const WebSocketOptions& o, tcp::resolver::results_type eps,
                          std::function<void(beast::error_code, std::string)> done) = 0;
  virtual void async_read(beast::flat_buffer& buf,
                          std::function<void(beast::error_code, bool text)> done) = 0;
  virtual void async_write(bool text, asio::const_buffer data,
                           std::function<void(beast::error_code)> done) = 0;
  virtual void async_close(websocket::close_reason reason, std::function<void(beast::error_code)> done) = 0;
  virtual websocket::close_reason reason() const = 0;
  virtual void abort() = 0;
};

// `Next` is the layer below the WebSocket: a plain TCP stream or a TLS stream over one. The
// handlers capture `this`, so the object must outlive whatever it has started.
template <class Next>
class ConnOf final : public Conn {
 public:
  template <class... Args>
  explicit ConnOf(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  void async_open(const WsAddress& a, const WebSocketOptions& o, tcp::resolver::results_type eps,
                  std::function<void(beast::error_code, std::string)> done) override {
    host_ = where(a);
    target_ = a.target;
    headers_ = o.headers;
    // The endpoints are tried in turn until one accepts. No timer is set here; the deadline in
    // run_and_wait covers the whole opening.
    asio::async_connect(lowest().socket(), eps, [this, done](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return done(ec, "connect to " + host_);
      // Switches off Nagle's delay so that small messages leave at once. The result is not looked
      // at, since the connection works without the option.
      lowest().socket().set_option(tcp::no_delay(true), ec);
      after_connect(done);
    });
  }

  void async_read(beast::flat_buffer& buf, std::function<void(beast::error_code, bool)> done) override {
    ws_.async_read(buf, [this, done](beast::error_code ec, size_t) { done(ec, ws_.got_text()); });
  }

  // `data` only points at the bytes, so the caller keeps them alive until `done` runs; send() does
  // so by capturing its payload in the completion.
  void async_write(bool text, asio::const_buffer data, std::function<void(beast::error_code)> done) override {
    ws_.text(text);
    ws_.async_write(data, [done](beast::error_code ec, size_t) { done(ec); });
  }

  void async_close(websocket::close_reason reason, std::function<void(beast::error_code)> done) override {
    ws_.async_close(reason, [done](beast::error_code ec) { done(ec); });
  }

  websocket::close_reason reason() const override { return ws_.reason(); }

  // Closing the socket makes pending operations finish with an error, which frees whoever waits
  // for them. Errors are ignored because the socket may not be connected, or may be closed
  // already.
  void abort() override {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(ws_); }

  void after_connect(std::function<void(beast::error_code, std::string)> done) {
    if constexpr (std::is_same_v<Next, beast::ssl_stream<beast::tcp_stream>>) {
      auto& stream = ws_.next_layer();
      const std::string name = bare_host();
      beast::error_code ec;
      // Parsed only to see whether it succeeds: the TLS server name extension carries host names,
      // not IP addresses.
      const bool is_ip = (asio::ip::make_address(name, ec), !ec);
      if (!is_ip && !SSL_set_tlsext_host_name(stream.native_handle(), name.c_str())) {
        return done(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
                    "TLS with " + host_);
      }
      // Set before the handshake, which calls it. A valid chain alone would accept a certificate
      // issued for another host; this also compares the name or address.
      stream.set_verify_callback(ssl::host_name_verification(name));
      stream.async_handshake(ssl::stream_base::client, [this, done](beast::error_code ec) {
        if (ec) return done(ec, "TLS with " + host_);
        upgrade(done);
      });
    } else {
      upgrade(done);
    }
  }

  // Undoes where(): "[::1]:443" loses its port and then its brackets, giving "::1";
  // "example.org:443" gives "example.org".
  std::string bare_host() const {
    std::string h = host_.substr(0, host_.rfind(':'));
    if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
    return h;
  }

  void upgrade(std::function<void(beast::error_code, std::string)> done) {
    ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
      // set() replaces a field of the same name, so a User-Agent among the caller's headers wins
      // over this one because it comes later.
      req.set(beast::http::field::user_agent, kUserAgent);
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    // Our own limits bound the opening and the close; a quiet connection is the owner's to judge.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.async_handshake(response_, host_, target_, [this, done](beast::error_code ec) {
      // The server answered, but not with an upgrade. `response_` holds that answer, so the text
      // can name its status.
      if (ec == websocket::error::upgrade_declined) {
        return done(ec,
                    "WebSocket upgrade refused: " + status_text(static_cast<int>(response_.result_int())));
      }
      if (ec) return done(ec, "WebSocket handshake with " + host_);
      done({}, {});
    });
  }

  websocket::stream<Next> ws_;
  websocket::response_type response_;
  std::string host_, target_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace

struct WebSocket::Impl {
  WebSocketOptions options;
  // Members are destroyed from the last to the first, so the resolver and the connection go before
  // the TLS context and the io_context they were built on.
  asio::io_context ioc;
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<Conn> conn;
  tcp::resolver resolver{ioc};
  std::thread thread;
  Shared s;
  beast::flat_buffer read_buf;
  bool reading = false;  // io thread only
  bool gone = false;     // io thread only: the socket was closed
  std::mutex send_mu;    // the WebSocket layer allows one write at a time
  std::shared_ptr<WsCanceller> canceller;

  // Runs `op` on the connection's thread and waits for it to report, at most until `deadline`.
  // `op` gets a completion to call with an error text (empty: success).
  void run_and_wait(std::function<void(std::function<void(std::string, std::string)>)> op,
                    Clock::time_point deadline, const std::string& timeout_text) {
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::string error, cause;
    };
    // Shared with the completion, because the waiter may leave on a timeout or a cancel while the
    // operation still has to report; a late report then writes to memory that is still alive.
    auto w = std::make_shared<Wait>();
    asio::post(ioc, [op = std::move(op), w] {
      op([w](std::string error, std::string cause) {
        std::lock_guard lock(w->mu);
        if (w->done) return;
        w->done = true;
        w->error = std::move(error);
        w->cause = std::move(cause);
        w->cv.notify_all();
      });
    });
    std::unique_lock lock(w->mu);
    for (;;) {
      if (w->done) break;
      {
        // Taken while `w->mu` is held. Nothing here locks the two the other way round, and new
        // code must not either, or the threads could block each other.
        std::lock_guard g(s.mu);
        if (s.cancelled) {
          lock.unlock();
          throw TaskCancelled();
        }
      }
      // cancel() does not signal this condition variable, so the wait wakes at least every 50 ms
      // to look at the flag. With 20 ms left to the deadline it waits only those 20. `done` is
      // checked last, so a result that arrives right at the deadline still counts.
      if (w->cv.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(50))) ==
              std::cv_status::timeout &&
          Clock::now() >= deadline && !w->done) {
        lock.unlock();
        // An operation given up halfway, such as a frame partly written, leaves the stream
        // unusable, so the connection goes with it.
        drop();
        throw WebSocketTimeout(timeout_text);
      }
    }
    if (w->error.empty()) return;
    {
      std::lock_guard g(s.mu);
      if (s.cancelled) throw TaskCancelled();  // the failure is the cancel's own doing
    }
    throw w->cause.empty() ? Error(w->error) : Error(w->error, Error(w->cause));
  }

  // The flag is set before the drop, so that whoever sees the resulting error also sees the
  // cancel. Setting it under `s.mu` keeps a reader that is about to wait from missing the wake-up.
  void cancel() {
    {
      std::lock_guard lock(s.mu);
      s.cancelled = true;
    }
    s.cv.notify_all();
    drop();
  }

  // Lets the canceller reach this connection, or ends the opening at once when it came first.
  void join(const std::shared_ptr<WsCanceller>& c) {
    if (!c) return;
    // Check and registration share one lock: a cancel either came before and is seen here, or
    // comes after and finds `target_` set.
    std::lock_guard lock(c->mutex_);
    if (c->cancelled_) throw TaskCancelled();
    canceller = c;
    c->target_ = [this] { cancel(); };
  }

  // Before the connection goes: a cancel in progress ends first, and none comes after.
  void leave() {
    if (!canceller) return;
    std::lock_guard lock(canceller->mutex_);
    canceller->target_ = nullptr;
    // `options.canceller` still holds a reference, so the mutex locked above outlives this reset.
    canceller.reset();
  }

  // Drops the connection from any thread; waiting readers see it as a failure (unless it already
  // ended or failed).
  void drop() {
    // Posted because resolver and socket must not be used from two threads at once. Dropping twice
    // does no harm.
    asio::post(ioc, [this] {
      resolver.cancel();
      if (conn) conn->abort();
      gone = true;
    });
  }

  // Starts the next read unless one is pending or the connection is over. The limits are checked
  // before a read, not during it, so the inbox can exceed the byte limit by one message: one byte
  // below 4 MiB, another whole message is still taken.
  void start_reading() {  // io thread
    if (reading || gone) return;
    {
      std::lock_guard lock(s.mu);
      if (s.ended || s.failed || s.cancelled) return;
      if (s.inbox_bytes >= kMaxQueuedBytes || s.inbox.size() >= kMaxQueuedMessages) {
        s.read_paused = true;
        return;
      }
    }
    reading = true;
    conn->async_read(read_buf, [this](beast::error_code ec, bool text) { on_read(ec, text); });
  }

  // Files the outcome of one read, wakes the readers and starts the next. After an error no
  // further read starts.
  void on_read(beast::error_code ec, bool text) {  // io thread
    reading = false;
    {
      std::lock_guard lock(s.mu);
      if (!ec) {
        WsMessage m;
        m.kind = text ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
        m.data = beast::buffers_to_string(read_buf.data());
        s.inbox_bytes += m.data.size();
        s.inbox.push_back(std::move(m));
      } else if (ec == websocket::error::closed) {
        const auto r = conn->reason();
        WsMessage m;
        m.kind = WsMessage::Kind::Close;
        m.close_code = r.code == websocket::close_code::none ? 1005 : static_cast<uint16_t>(r.code);
        m.data = std::string(r.reason.data(), r.reason.size());
        if (!s.ended && !s.failed) s.ended = std::move(m);
      } else if (is_clean_end(ec)) {
        if (!s.ended && !s.failed) s.ended = WsMessage{WsMessage::Kind::End, {}, 0};
      } else if (!s.ended && !s.failed) {
        s.failed = gone ? std::string("connection dropped") : ec.message();
      }
    }
    // The buffer must be emptied, since the next message would otherwise be appended to this one.
    read_buf.consume(read_buf.size());
    s.cv.notify_all();
    if (!ec) start_reading();
  }
};

WebSocket::WebSocket(const std::string& url, WebSocketOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.options = std::move(options);
  const WsAddress a = parse_ws_address(url);
  if (a.tls) {
    im.tls = make_tls_context();
    im.conn = std::make_unique<ConnOf<beast::ssl_stream<beast::tcp_stream>>>(im.ioc, *im.tls);
  } else {
    im.conn = std::make_unique<ConnOf<beast::tcp_stream>>(im.ioc);
  }
  // Done before the thread starts, so a TaskCancelled thrown here leaves no thread to join.
  im.join(im.options.canceller);
  im.thread = std::thread([&im] {
    // Keeps run() from returning while nothing is pending, for example before the first post or
    // while a full inbox pauses reading.
    auto guard = asio::make_work_guard(im.ioc);
    im.ioc.run();
  });
  const auto deadline = Clock::now() + im.options.open_timeout;
  try {
    im.run_and_wait(
        [&im, a](std::function<void(std::string, std::string)> done) {
          im.resolver.async_resolve(
              a.host, a.port, [&im, a, done](beast::error_code ec, tcp::resolver::results_type r) {
                if (ec) return done("resolve " + a.host, ec.message());
                im.conn->async_open(a, im.options, std::move(r),
                                    [&im, done](beast::error_code ec, std::string what) {
                                      // The text already names the HTTP status, so no cause is
                                      // added.
                                      if (ec == websocket::error::upgrade_declined) return done(what, {});
                                      if (ec) return done(what, ec.message());
                                      // Runs on the io thread before the constructor returns, so a
                                      // read is pending from the start.
                                      im.start_reading();
                                      done({}, {});
                                    });
              });
        },
        deadline, "WebSocket connection to " + where(a) + " timed out");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the teardown is repeated here. The
    // thread must be joined before Impl goes, as it works on `im`.
    im.leave();
    im.drop();
    im.ioc.stop();
    im.thread.join();
    throw;
  }
}

WebSocket::~WebSocket() {
  impl_->leave();
  impl_->drop();
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Run what the stop left queued (the drop itself, aborted operations) on this thread.
  impl_->ioc.restart();
  impl_->ioc.poll();
}

void WebSocket::send_text(std::string_view text) { send(true, text); }
void WebSocket::send_binary(std::string_view data) { send(false, data); }

void WebSocket::send(bool text, std::string_view data) {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.s.mu);
    if (im.s.cancelled) throw TaskCancelled();
    if (im.s.failed) throw Error("WebSocket connection lost", Error(*im.s.failed));
    if (im.s.ended) throw Error("WebSocket connection closed");
  }
  // The copy belongs to the completion as well: after a timeout send() returns while the write may
  // still be using the bytes.
  auto payload = std::make_shared<std::string>(data);
  std::lock_guard turn(im.send_mu);
  im.run_and_wait(
      [&im, text, payload](std::function<void(std::string, std::string)> done) {
        // Looked at again on the io thread, because a drop may have run since the check above.
        if (im.gone) return done("WebSocket connection lost", {});
        im.conn->async_write(text, asio::buffer(*payload), [done, payload](beast::error_code ec) {
          ec ? done("WebSocket send failed", ec.message()) : done({}, {});
        });
      },
      Clock::now() + im.options.send_timeout, "WebSocket send timed out");
}

// The inbox comes before `ended` and `failed`, so messages received before the end are still
// handed out: after two messages and a close, three calls return them in that order. A cancel
// overrides even waiting messages.
std::optional<WsMessage> WebSocket::read(std::optional<std::chrono::milliseconds> timeout) {
  Impl& im = *impl_;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  std::unique_lock lock(im.s.mu);
  for (;;) {
    if (im.s.cancelled) throw TaskCancelled();
    if (!im.s.inbox.empty()) {
      WsMessage m = std::move(im.s.inbox.front());
      im.s.inbox.pop_front();
      im.s.inbox_bytes -= m.data.size();
      // One free place is enough to try again; start_reading checks the limits itself and pauses
      // once more if the bytes are still too many.
      if (im.s.read_paused) {
        im.s.read_paused = false;
        asio::post(im.ioc, [&im] { im.start_reading(); });
      }
      return m;
    }
    if (im.s.ended) return *im.s.ended;
    if (im.s.failed) throw Error("WebSocket connection lost", Error(*im.s.failed));
    if (timeout) {
      // The state is checked again after the time ran out, so a message that arrived at the last
      // moment is returned and not missed.
      if (im.s.cv.wait_until(lock, deadline) == std::cv_status::timeout && im.s.inbox.empty() &&
          !im.s.ended && !im.s.failed && !im.s.cancelled) {
        return std::nullopt;
      }
    } else {
      im.s.cv.wait(lock);
    }
  }
}

void WebSocket::close(uint16_t code, std::string_view reason) {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.s.mu);
    if (im.s.cancelled || im.s.failed || im.s.ended) return;
  }
  websocket::close_reason r(static_cast<websocket::close_code>(code),
                            beast::string_view(reason.data(), reason.size()));
  try {
    im.run_and_wait(
        [&im, r](std::function<void(std::string, std::string)> done) {
          if (im.gone) return done({}, {});
          // How the close ended makes no difference, since the connection is dropped below either
          // way.
          im.conn->async_close(r, [done](beast::error_code) { done({}, {}); });
        },
        Clock::now() + im.options.close_timeout, "WebSocket close timed out");
  } catch (...) {
    // A peer that does not answer our close is simply left.
  }
  im.drop();
}

void WebSocket::cancel() { impl_->cancel(); }

void WsCanceller::cancel() {
  // Held during the call, so that leave() cannot return while the connection is in use here. The
  // target only sets a flag, notifies and posts; it never waits for the io thread.
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (target_) target_();
}

}  // namespace cv::net
