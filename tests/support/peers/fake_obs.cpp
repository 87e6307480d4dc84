/*
 * Speaks the server side of the OBS WebSocket protocol and answers requests until the client
 * leaves. For each connection the server runs serve, which walks through Hello, Identify,
 * Identified and the request loop, and options.mode makes it stop or turn away at one of these
 * stages. A lost client surfaces as Gone, thrown by send or read and swallowed in the
 * constructor's handler. Messages taken through read land in received under mu, which tests can
 * copy out while connections run.
 */
#include "support/peers/fake_obs.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/ws_server.hpp"

namespace cv::test {

namespace {

// EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 32 bytes need 4 * 11 + 1 =
// 45, and resizing to the returned length of 44 cuts it off.
std::string b64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Encodes the 32 raw digest bytes, not their hex form.
std::string sha_b64(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return b64(d, sizeof d);
}

// The client closed or went away: the connection's handler ends.
struct Gone {};

constexpr uint16_t kGoingAway = 1001;
constexpr uint16_t kAuthenticationFailed = 4009;

}  // namespace

struct FakeObs::Impl {
  Options options;
  // Polled by chatter, so that tearing down does not have to sit out its 10 seconds.
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<Json> received;
  // Last: its connections' handlers use the members above until it is gone.
  FakeWsServer server;

  void record(const Json& msg) {
    std::lock_guard lock(mu);
    received.push_back(msg);
  }

  static void send(FakeWsConnection& c, const Json& msg) {
    if (!c.send_text(msg.dump())) throw Gone{};
  }

  // Skips frames that are not text. A message is recorded once it parses, before serve judges it,
  // so a rejected Identify appears in received() as well.
  Json read(FakeWsConnection& c) {
    for (;;) {
      const auto frame = c.read(std::chrono::hours(1));
      if (!frame || frame->kind == WsFrame::Kind::Close || frame->kind == WsFrame::Kind::End) throw Gone{};
      if (frame->kind != WsFrame::Kind::Text) continue;
      Json msg = Json::parse(frame->data);
      record(msg);
      return msg;
    }
  }

  // Keeps the connection open, dropping what arrives without recording it.
  static void wait_for_close(FakeWsConnection& c) {
    for (;;) {
      const auto frame = c.read(std::chrono::hours(1));
      if (!frame || frame->kind == WsFrame::Kind::Close || frame->kind == WsFrame::Kind::End) return;
    }
  }

  // Runs `say` every few milliseconds for 10 s (or until the client goes away), then closes.
  template <class Say>
  void chatter(FakeWsConnection& c, Say say) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopping && std::chrono::steady_clock::now() < end) {
      // A false result means the send failed, so there is nobody left to close towards.
      if (!say()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    c.close(kGoingAway);
    wait_for_close(c);
  }

  void serve(FakeWsConnection& c) {
    if (options.mode == Mode::NoHello) return wait_for_close(c);
    if (options.mode == Mode::BinaryInsteadOfHello)
      return chatter(c, [&] { return c.send_binary("\x01\x02"); });
    if (options.mode == Mode::CloseBeforeHello) {
      c.close(kGoingAway);
      return wait_for_close(c);
    }

    Json hello = {
        {"op", 0},
        {"d", {{"obsStudioVersion", "30.2.2"}, {"obsWebSocketVersion", "5.5.2"}, {"rpcVersion", 1}}}};
    if (options.password) hello["d"]["authentication"] = {{"challenge", kChallenge}, {"salt", kSalt}};
    send(c, hello);
    if (options.mode == Mode::SilentAfterHello) return wait_for_close(c);

    Json identify = read(c);
    if (options.password) {
      // The password and salt are hashed first, then that base64 text with the challenge appended
      // is hashed again; the client must send the same string.
      const std::string expected = sha_b64(sha_b64(*options.password + kSalt) + kChallenge);
      const Json& d = identify["d"];
      if (!d.contains("authentication") || d["authentication"] != expected) {
        c.close(kAuthenticationFailed);
        return wait_for_close(c);
      }
    }
    send(c, {{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    if (options.mode == Mode::SilentAfterIdentify) return wait_for_close(c);
    if (options.mode == Mode::CloseAfterIdentified) {
      // Requests already on their way are read by wait_for_close and stay out of received().
      c.close(1000);
      return wait_for_close(c);
    }
    if (options.mode == Mode::EventsInsteadOfResponses) {
      // An event of the protocol's own example, over and over.
      const std::string event = Json{{"op", 5},
                                     {"d",
                                      {{"eventType", "StudioModeStateChanged"},
                                       {"eventIntent", 1},
                                       {"eventData", {{"studioModeEnabled", true}}}}}}
                                    .dump();
      return chatter(c, [&] { return c.send_text(event); });
    }

    int answered = 0;
    for (;;) {
      Json msg = read(c);
      // Other messages are recorded by read but get no answer.
      if (msg["op"] != 6) continue;
      const Json& d = msg["d"];
      // Any request type is reported as successful; only GetSceneList carries data.
      Json response = {{"requestType", d["requestType"]},
                       {"requestId", d["requestId"]},
                       {"requestStatus", {{"result", true}, {"code", 100}}}};
      if (d["requestType"] == "GetSceneList") {
        Json scenes = Json::array();
        // Counts down, so three scenes get the indexes 2, 1, 0 and the first listed has the
        // highest; that first one is also reported as the current program scene.
        int index = static_cast<int>(options.scenes.size());
        for (const auto& name : options.scenes) {
          scenes.push_back({{"sceneIndex", --index}, {"sceneName", name}, {"sceneUuid", "uuid-" + name}});
        }
        response["responseData"] = {
            {"currentProgramSceneName", options.scenes.empty() ? "" : options.scenes[0]},
            {"currentPreviewSceneName", nullptr},
            {"scenes", scenes}};
      }
      send(c, {{"op", 7}, {"d", response}});
      if (++answered == 1 && options.mode == Mode::CloseAfterFirstResponse) {
        c.close(1000);
        return wait_for_close(c);
      }
    }
  }
};

FakeObs::FakeObs(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  Impl* im = impl_.get();
  if (im->options.mode == Mode::NoHandshake)
    im->server.set_upgrade_policy([](const WsUpgrade&) { return FakeWsServer::kNoAnswer; });
  im->server.on_connection([im](std::shared_ptr<FakeWsConnection> c) {
    try {
      im->serve(*c);
    } catch (...) {
      // The client went away (or sent what is not JSON): the connection ends here.
    }
  });
}

// Set before impl_ is destroyed, so chatter loops can leave while the server is being torn down.
FakeObs::~FakeObs() { impl_->stopping = true; }

uint16_t FakeObs::port() const { return impl_->server.port(); }

std::string FakeObs::url() const { return impl_->server.url(); }

std::vector<Json> FakeObs::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

int FakeObs::connections() const { return static_cast<int>(impl_->server.upgrades()); }

}  // namespace cv::test
