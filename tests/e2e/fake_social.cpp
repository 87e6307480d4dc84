// The maker's web service for end-to-end tests: serves the fake (REST and the presence socket on
// one address) on 127.0.0.1, prints that address on the first line of standard output, and runs
// until standard input closes.
//
//   cv_e2e_fake_social [name:uuid[:password] ...]   players known to the service
//
// A test steers the service through routes beside the real ones (the server listens on loopback
// only):
//   POST /_test/reply?route=/friends   body: what GET <route> answers from now on
//   POST /_test/push                   body: a JSON frame sent to every open presence socket;
//                                      answers {"sent": <sockets reached>}
//   POST /_test/push?stamp=sentAt      the same, the frame (an object) given the member "sentAt":
//                                      the wall clock in microseconds just before the send
//   GET  /_test/bodies?route=POST /messages   the JSON bodies received on that route
//   POST /_test/feed?owner=Alex        body: a published clip ({url, thumb, title, description,
//                                      tags, hashtags, durationMs, ...}) that player owns in the
//                                      clip feed; answers {"id": ...}
#include "support/fake_social.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

cv::test::FakeResponse json_reply(const cv::Json& value, int status = 200) {
  return {.status = status, .body = value.dump()};
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before the fake: its socket threads use them until it is gone.
  std::mutex mu;
  std::vector<std::shared_ptr<cv::test::FakeWsConnection>> sockets;
  cv::test::FakeSocial fake;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto a = arg.find(':');
    const auto b = arg.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos) continue;
    fake.add_user(arg.substr(0, a), arg.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                  b == std::string::npos ? "" : arg.substr(b + 1));
  }

  fake.sockets.on_connection([&](std::shared_ptr<cv::test::FakeWsConnection> conn) {
    {
      std::lock_guard lock(mu);
      sockets.push_back(conn);
    }
    // Read what the client sends (presence, typing) until it goes away.
    for (;;) {
      const auto frame = conn->read(std::chrono::hours(24));
      if (frame &&
          (frame->kind == cv::test::WsFrame::Kind::Close || frame->kind == cv::test::WsFrame::Kind::End))
        break;
    }
    std::lock_guard lock(mu);
    std::erase(sockets, conn);
  });

  fake.server.route("POST", "/_test/reply", [&](const cv::test::FakeRequest& r) {
    const auto route = r.param("route");
    if (!route) return json_reply(cv::Json{{"error", "route missing"}}, 400);
    try {
      fake.set_reply(*route, cv::Json::parse(r.body));
    } catch (...) {
      return json_reply(cv::Json{{"error", "body is not JSON"}}, 400);
    }
    return json_reply(cv::Json{{"ok", true}});
  });
  fake.server.route("POST", "/_test/push", [&](const cv::test::FakeRequest& r) {
    if (!cv::Json::accept(r.body)) return json_reply(cv::Json{{"error", "body is not JSON"}}, 400);
    const auto stamp = r.param("stamp");
    cv::Json frame;
    if (stamp) {
      frame = cv::Json::parse(r.body);
      if (!frame.is_object()) return json_reply(cv::Json{{"error", "a stamped frame is an object"}}, 400);
    }
    std::vector<std::shared_ptr<cv::test::FakeWsConnection>> open;
    {
      std::lock_guard lock(mu);
      open = sockets;
    }
    int sent = 0;
    for (const auto& conn : open) {
      // Stamped per socket, as late as possible: a latency measured from here leaves out the
      // control request's own way in.
      if (stamp) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        frame[*stamp] = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
      }
      sent += conn->send_text(stamp ? frame.dump() : r.body) ? 1 : 0;
    }
    return json_reply(cv::Json{{"sent", sent}});
  });
  fake.server.route("POST", "/_test/feed", [&](const cv::test::FakeRequest& r) {
    const auto owner = r.param("owner");
    if (!owner) return json_reply(cv::Json{{"error", "owner missing"}}, 400);
    const cv::Json clip = cv::Json::parse(r.body, nullptr, false);
    if (!clip.is_object()) return json_reply(cv::Json{{"error", "body is not a JSON object"}}, 400);
    return json_reply(cv::Json{{"id", fake.add_feed_clip(*owner, clip)}});
  });
  fake.server.route("GET", "/_test/bodies", [&](const cv::test::FakeRequest& r) {
    const auto route = r.param("route");
    if (!route || route->find(' ') == std::string::npos)
      return json_reply(cv::Json{{"error", "route missing"}}, 400);
    cv::Json out = cv::Json::array();
    for (const auto& body : fake.bodies(*route)) out.push_back(body);
    return json_reply(out);
  });

  std::cout << fake.front_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
