#pragma once
// The launcher's one WebSocket client (ws:// and wss://), for the presence socket, the relay
// pipes and OBS. Calls block the calling thread; the connection itself lives on a thread of its
// own, which keeps a read pending at all times so that pings are answered (with their payload)
// while the owner is busy elsewhere. One thread may read while another sends; `cancel` may come
// from any thread.
//
// Errors are cv::Error, the library's own description as the last link of the chain; they never
// carry the address's path or query, which may hold a token.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace cv::net {

// An opening or a send that did not finish within its limit.
class WebSocketTimeout : public Error {
 public:
  using Error::Error;
};

// A ws:// or wss:// address taken apart. Throws "invalid WebSocket address" (with a reason for a
// foreign scheme or credentials in the address), never repeating the address.
struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;  // the scheme's default when the address has none
  std::string target = "/";
};
WsAddress parse_ws_address(const std::string& url);

// Lets another thread end a connection that is still being opened. A WebSocket made with it gives
// up its opening at cancel(), or at once when cancel() came first, throwing TaskCancelled; once
// open, cancel() ends it as WebSocket::cancel does.
class WsCanceller {
 public:
  void cancel();

 private:
  friend class WebSocket;
  std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> target_;  // the connection's own cancel, while it lives
};

struct WebSocketOptions {
  // Ends the opening (and the connection) from another thread; see WsCanceller.
  std::shared_ptr<WsCanceller> canceller;
  // Added to the opening handshake's request.
  std::vector<std::pair<std::string, std::string>> headers;
  // Name lookup, TCP connect, TLS and the upgrade together.
  std::chrono::milliseconds open_timeout{15000};
  // One send, from the call until the frame is handed to the system.
  std::chrono::milliseconds send_timeout{30000};
  // Waiting for the peer's answer to our close frame.
  std::chrono::milliseconds close_timeout{5000};
};

struct WsMessage {
  enum class Kind {
    Text,
    Binary,
    Close,  // the peer sent a close frame: `close_code` (1005 when it gave none), `data` its reason
    End,    // the stream ended without a close frame (the peer went away abruptly)
  };
  Kind kind = Kind::Text;
  std::string data;
  uint16_t close_code = 0;
};

class WebSocket {
 public:
  // Opens the connection (TLS for wss://, verified against the built-in roots and any root a
  // test added, see tls_roots.hpp). Throws cv::Error on a bad address, a failed connect, a
  // refused upgrade ("WebSocket upgrade refused: 403 Forbidden") or WebSocketTimeout, and
  // TaskCancelled when `options.canceller` was cancelled first.
  WebSocket(const std::string& url, WebSocketOptions options = {});
  ~WebSocket();  // abrupt: no close frame
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Sends one whole message; returns once it is written. Throws cv::Error when the connection is
  // gone or the send times out (the connection is then dropped), TaskCancelled after `cancel`.
  void send_text(std::string_view text);
  void send_binary(std::string_view data);

  // The next message. Without a timeout it waits for one; with one it gives nothing when none
  // came in time (the connection stays as it is). Once a Close or End was returned, every later
  // read returns it again. Throws cv::Error on a read error (a reset, a broken TLS record, a
  // protocol fault), TaskCancelled after `cancel`.
  std::optional<WsMessage> read(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Sends a close frame and waits (bounded) for the peer's; never throws.
  void close(uint16_t code = 1000, std::string_view reason = {});

  // From any thread: drops the connection at once; every call waiting now or later throws
  // TaskCancelled.
  void cancel();

 private:
  void send(bool text, std::string_view data);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::net
