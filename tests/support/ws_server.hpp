#pragma once
// A WebSocket server on 127.0.0.1 (port 0) that plays a peer in tests, plain or over TLS with the
// test CA (support/test_ca.hpp). Each upgrade request is seen with its path and query and may be
// refused; an accepted connection is handed to the test (or to a handler on the server's thread),
// which pushes text, binary and ping frames, reads what the client sends, and ends it cleanly
// (close frame) or abruptly (TCP dropped). Requests that are not upgrades can be passed on, bytes
// unchanged, to another local server, so one address serves a service's REST and its sockets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace cv::test {

struct WsUpgrade {
  std::string target;                               // path and query as sent
  std::string path;                                 // without the query
  std::string query;                                // without "?"
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& name) const;
  std::optional<std::string> param(const std::string& name) const;  // decoded query parameter
};

struct WsFrame {
  enum class Kind { Text, Binary, Close, End };  // Close: the client's close frame; End: TCP gone
  Kind kind = Kind::Text;
  std::string data;
  uint16_t close_code = 0;
};

class FakeWsConnection {
 public:
  virtual ~FakeWsConnection() = default;
  virtual const WsUpgrade& upgrade() const = 0;
  // Each waits until the frame is written; false when the connection is gone.
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  virtual bool ping(const std::string& payload) = 0;
  // The next text or binary frame, or Close/End once the client closed or went away; nothing when
  // `timeout` passed first.
  virtual std::optional<WsFrame> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  // The payload of the next pong the client sent.
  virtual std::optional<std::string> pong(std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  // A close frame with `code`, then the client's answer awaited (bounded).
  virtual void close(uint16_t code = 1000) = 0;
  // The TCP connection dropped without a close frame: ended (the client reads the end of the
  // stream), or with `reset` torn down (the client's read fails).
  virtual void drop(bool reset = false) = 0;
};

class FakeWsServer {
 public:
  enum class Tls { Off, On };
  explicit FakeWsServer(Tls tls = Tls::Off);
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  uint16_t port() const;
  std::string url() const;       // "ws://127.0.0.1:<port>" or "wss://..."
  std::string http_url() const;  // the same origin as "http://" or "https://"

  // Decides each upgrade: 0 accepts, kNoAnswer leaves it unanswered (the connection held open
  // until the server ends, as a hung peer would), any other value refuses with that HTTP status.
  static constexpr int kNoAnswer = -1;
  void set_upgrade_policy(std::function<int(const WsUpgrade&)> policy);
  // Accepted connections go to `handler`, run on a thread of its own per connection, instead of
  // next_connection().
  void on_connection(std::function<void(std::shared_ptr<FakeWsConnection>)> handler);
  // Accepted connections whose path starts with `prefix` go to `handler` (as on_connection),
  // whatever else is set; a later call for the same prefix replaces the earlier one.
  void on_path(const std::string& prefix, std::function<void(std::shared_ptr<FakeWsConnection>)> handler);
  // Requests that are not upgrades are passed on to 127.0.0.1:`port` (0: answered 404).
  void forward_http_to(int port);

  // The next accepted connection not taken by a handler.
  std::shared_ptr<FakeWsConnection> next_connection(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Upgrade requests seen so far, refused ones included.
  size_t upgrades() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace cv::test
