#include "support/peers/fake_obs.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>

namespace cv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string b64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string sha_b64(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return b64(d, sizeof d);
}

}  // namespace

struct FakeObs::Impl {
  Options options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};
  std::atomic<int> current_fd{-1};
  mutable std::mutex mu;
  std::vector<Json> received;
  int connections = 0;

  void record(const Json& msg) {
    std::lock_guard lock(mu);
    received.push_back(msg);
  }

  static void send(websocket::stream<tcp::socket>& ws, const Json& msg) {
    ws.text(true);
    ws.write(asio::buffer(msg.dump()));
  }

  Json read(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    ws.read(buf);
    Json msg = Json::parse(beast::buffers_to_string(buf.data()));
    record(msg);
    return msg;
  }

  void wait_for_close(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    beast::error_code ec;
    while (!ec) ws.read(buf, ec);
  }

  // Runs `say` every few milliseconds for 10 s (or until the client goes away), then closes.
  template <class Say>
  void chatter(websocket::stream<tcp::socket>& ws, Say say) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping && std::chrono::steady_clock::now() < end) {
      say();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ws.close(websocket::close_code::going_away);
    wait_for_close(ws);
  }

  void serve(tcp::socket socket) {
    current_fd = socket.native_handle();
    if (options.mode == Mode::NoHandshake) {
      char c;
      beast::error_code ec;
      socket.read_some(asio::buffer(&c, 1), ec);
      while (!ec) socket.read_some(asio::buffer(&c, 1), ec);
      return;
    }
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    if (options.mode == Mode::NoHello) return wait_for_close(ws);
    if (options.mode == Mode::BinaryInsteadOfHello) {
      ws.binary(true);
      return chatter(ws, [&] { ws.write(asio::buffer(std::string("\x01\x02"))); });
    }
    if (options.mode == Mode::CloseBeforeHello) {
      ws.close(websocket::close_code::going_away);
      return wait_for_close(ws);
    }

    Json hello = {
        {"op", 0},
        {"d", {{"obsStudioVersion", "30.2.2"}, {"obsWebSocketVersion", "5.5.2"}, {"rpcVersion", 1}}}};
    if (options.password) hello["d"]["authentication"] = {{"challenge", kChallenge}, {"salt", kSalt}};
    send(ws, hello);
    if (options.mode == Mode::SilentAfterHello) return wait_for_close(ws);

    Json identify = read(ws);
    if (options.password) {
      const std::string expected = sha_b64(sha_b64(*options.password + kSalt) + kChallenge);
      const Json& d = identify["d"];
      if (!d.contains("authentication") || d["authentication"] != expected) {
        ws.close(websocket::close_reason(static_cast<websocket::close_code>(4009), "Authentication failed."));
        return wait_for_close(ws);
      }
    }
    send(ws, {{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    if (options.mode == Mode::SilentAfterIdentify) return wait_for_close(ws);
    if (options.mode == Mode::EventsInsteadOfResponses) {
      // An event of the protocol's own example, over and over.
      return chatter(ws, [&] {
        send(ws, {{"op", 5},
                  {"d",
                   {{"eventType", "StudioModeStateChanged"},
                    {"eventIntent", 1},
                    {"eventData", {{"studioModeEnabled", true}}}}}});
      });
    }

    int answered = 0;
    for (;;) {
      Json msg = read(ws);
      if (msg["op"] != 6) continue;
      const Json& d = msg["d"];
      Json response = {{"requestType", d["requestType"]},
                       {"requestId", d["requestId"]},
                       {"requestStatus", {{"result", true}, {"code", 100}}}};
      if (d["requestType"] == "GetSceneList") {
        Json scenes = Json::array();
        int index = static_cast<int>(options.scenes.size());
        for (const auto& name : options.scenes) {
          scenes.push_back({{"sceneIndex", --index}, {"sceneName", name}, {"sceneUuid", "uuid-" + name}});
        }
        response["responseData"] = {
            {"currentProgramSceneName", options.scenes.empty() ? "" : options.scenes[0]},
            {"currentPreviewSceneName", nullptr},
            {"scenes", scenes}};
      }
      send(ws, {{"op", 7}, {"d", response}});
      if (++answered == 1 && options.mode == Mode::CloseAfterFirstResponse) {
        ws.close(websocket::close_code::normal);
        return wait_for_close(ws);
      }
    }
  }

  void run() {
    while (!stopping) {
      pollfd p{acceptor.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      beast::error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      if (ec) continue;
      {
        std::lock_guard lock(mu);
        ++connections;
      }
      try {
        serve(std::move(socket));
      } catch (...) {
        // The client went away: the next connection is served afresh.
      }
      current_fd = -1;
    }
    finished = true;
  }
};

FakeObs::FakeObs(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->thread = std::thread([this] { impl_->run(); });
}

FakeObs::~FakeObs() {
  impl_->stopping = true;
  // A connection may be blocked in a read: end it until the server thread notices the stop.
  while (!impl_->finished) {
    int fd = impl_->current_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->thread.join();
}

uint16_t FakeObs::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeObs::url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

std::vector<Json> FakeObs::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

int FakeObs::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace cv::test
