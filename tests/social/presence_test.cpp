/*
 * Tests the websocket link that keeps a signed-in player present. run_presence works on its own
 * thread against a fake websocket server; the tests read the frames arriving there, push some
 * back, and compare the social events, the fake clock's sleeps and the log. A session has to be
 * installed before the task starts, because the task is given that session's generation and gives
 * up once it is no longer current. The last test instead stresses the teardown of the fake service
 * itself.
 */
#include "social/presence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/commands.hpp"
#include "net/http.hpp"
#include "social/fixture.hpp"
#include "support/fake_social.hpp"
#include "support/log_lines.hpp"
#include "support/ws_server.hpp"

namespace cv::social {
namespace {

using namespace std::chrono_literals;
using test::FakeWsServer;
using test::WsFrame;

// Holds one presence task and the server it talks to. This constructor runs after the base one, so
// its SOCIAL address is the one that stands.
class Presence : public test::SocialTest {
 protected:
  Presence() {
    point({"SOCIAL"}, server.http_url());
    // The interval is shared by the process, so the old value is kept and put back. 20 ms lets the
    // tests see a sign-out quickly.
    previous_check_ = set_presence_check_interval(20ms);
  }
  // The order matters: ending the session makes the task return, the join then waits for it, and
  // the interval is restored when no task reads it any more. Joining first could block forever,
  // and destroying a joinable thread ends the process.
  ~Presence() override {
    clear_social_session();
    if (task_.joinable()) task_.join();
    set_presence_check_interval(previous_check_);
  }

  // The session is copied into the thread, so a temporary may be passed. Call join() before a
  // second start: assigning to a thread that is still joinable ends the process.
  void start(const SocialSession& s, uint64_t generation) {
    task_ = std::thread([s, generation] { run_presence(s, generation); });
  }
  void join() { task_.join(); }

  // The "type" of every social event so far.
  std::vector<std::string> social_types() const {
    std::vector<std::string> types;
    for (const auto& e : events.named("social-event")) {
      // An event without a type is listed as its full text, so it shows up in a failed comparison
      // instead of being skipped.
      types.push_back(e.payload.is_object() && e.payload.contains("type")
                          ? e.payload["type"].get<std::string>()
                          : e.payload.dump());
    }
    return types;
  }
  bool wait_for_types(size_t n) const {
    // Polls up to 1000 times at 5 ms, about five seconds, then checks once more so that a late
    // arrival still counts.
    for (int i = 0; i < 1000 && social_types().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return social_types().size() >= n;
  }

  static int http_get_status(const std::string& url, const std::string& token) {
    net::HttpRequest req;
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + token}};
    return net::http_client().send(req).status;
  }

  FakeWsServer server;
  std::thread task_;
  std::chrono::milliseconds previous_check_{};
};

TEST_F(Presence, ConnectsWithTheTokenEncodedAndAnnouncesThePresenceBeforeTyping) {
  CommandRegistry r;
  register_presence_commands(r);
  EXPECT_EQ(test::call_command(r, "social_typing", {{"to", "u-2"}}), "null");  // no connection: dropped

  set_presence(Json{{"state", "playing"}, {"instance", "Pack"}});  // while signed out: kept for later
  const uint64_t g = sign_in_as("Alex", "u-1", "a&b=c d");
  start({"a&b=c d", "u-1", "Alex"}, g);
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->upgrade().path, "/social/ws");
  // The token "a&b=c d" would break the query if sent raw: & becomes %26, = becomes %3D and the
  // blank %20.
  EXPECT_EQ(conn->upgrade().query, "token=a%26b%3Dc%20d");
  // Typing notices are dropped without a connection, so the "connected" event has to be seen
  // before the next call.
  ASSERT_TRUE(wait_for_types(1));
  EXPECT_EQ(test::call_command(r, "social_typing", {{"to", "u-2"}}), "null");

  auto first = conn->read(), second = conn->read();
  ASSERT_TRUE(first && second);
  // Keys come out sorted, "instance" before "state", although they were set the other way round.
  EXPECT_EQ(first->data, R"({"presence":{"instance":"Pack","state":"playing"},"type":"presence"})");
  EXPECT_EQ(second->data, R"({"to":"u-2","type":"typing"})");
  EXPECT_EQ(social_types(), std::vector<std::string>{"connected"});
}

TEST_F(Presence, ForwardsPushedJsonDropsTheRestAndEchoesPings) {
  const uint64_t g = sign_in_as("Alex");
  start({"tok-1", "u-1", "Alex"}, g);
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  auto presence = conn->read();
  ASSERT_TRUE(presence);
  // With no presence set, the task announces the plain "online" state.
  EXPECT_EQ(presence->data, R"({"presence":{"state":"online"},"type":"presence"})");
  ASSERT_TRUE(conn->ping("keep-1"));
  EXPECT_EQ(conn->pong(), "keep-1");
  // Neither this text nor the binary frame may become an event. Frames arrive in order, so once
  // the valid message below has shown up, these two have already been dealt with.
  ASSERT_TRUE(conn->send_text("hello"));
  ASSERT_TRUE(conn->send_binary(R"({"type":"binary"})"));
  ASSERT_TRUE(conn->send_text(R"({"message":{"body":"hi","id":7},"type":"message"})"));
  ASSERT_TRUE(wait_for_types(2));
  EXPECT_EQ(social_types(), (std::vector<std::string>{"connected", "message"}));
  EXPECT_EQ(social_events_after(0).events.back(),
            parse_json(R"({"message":{"body":"hi","id":7},"type":"message"})"));

  // Signing out ends the quiet connection cleanly, with no "offline" after it.
  clear_social_session();
  auto end = conn->read();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, WsFrame::Kind::Close);
  join();
  EXPECT_EQ(social_types(), (std::vector<std::string>{"connected", "message"}));
}

TEST_F(Presence, BacksOffAfterFailuresAndStartsAgainAfterACleanEnd) {
  // Attempts 1-3 refused; 4 torn down (an error); 5 and 6 closed cleanly; 7 ended abruptly.
  std::atomic<int> attempt{0};
  // The policy counts upgrades and returns the status to refuse with; 0 lets the connection
  // through.
  server.set_upgrade_policy([&](const test::WsUpgrade&) { return ++attempt <= 3 ? 503 : 0; });
  server.on_connection([&](std::shared_ptr<test::FakeWsConnection> c) {
    c->read();  // the presence
    const int n = attempt.load();
    if (n == 4) c->drop(/*reset=*/true);
    if (n == 5 || n == 6) c->close(1000);
    if (n == 7) c->drop();
  });
  int sleeps = 0;
  clock.on_sleep = [&] {
    // The clock calls this hook on each wait, which gives the endless retry loop a fixed end: the
    // seventh wait signs out.
    if (++sleeps == 7) clear_social_session();  // sign-out during the wait
  };
  test::LogLines logs;

  const uint64_t g = sign_in_as("Alex", "u-1", "SECRET-TOKEN");
  start({"SECRET-TOKEN", "u-1", "Alex"}, g);
  join();

  // The three refusals wait 2, 4 and 8. Attempt 4 connects but ends in an error, so the delay
  // still doubles to 16; connecting alone does not reset it. The clean ends of 5 and 6 bring it
  // back to 2, and 7 waits 2 as well.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{2, 4, 8, 16, 2, 2, 2}));
  EXPECT_EQ(server.upgrades(), 7u);  // nothing after the sign-out
  // Three refusals give "offline" alone; the four connections give a "connected" and "offline"
  // pair each, 11 events together.
  std::vector<std::string> expected = {"offline", "offline",   "offline", "connected", "offline", "connected",
                                       "offline", "connected", "offline", "connected", "offline"};
  EXPECT_EQ(social_types(), expected);
  size_t lost = 0;
  for (const auto& m : logs.messages("WARN", "social")) lost += m.rfind("social: connection lost: ", 0) == 0;
  // Four matches the three refusals and the reset; the clean closes and the drop without a reset
  // add no warning.
  EXPECT_EQ(lost, 4u) << logs.all();
  // Searching for part of the token also catches a shortened or partly masked one.
  EXPECT_EQ(logs.all().find("SECRET"), std::string::npos) << logs.all();
}

TEST_F(Presence, AnOlderTaskThatConnectsLateLeavesTheNewerSessionAlone) {
  auto newer = std::make_shared<SocialOutbox>();
  uint64_t old_generation = sign_in_as("Alex", "u-1", "old");
  // The newer sign-in lands while the older task's upgrade is on its way.
  server.set_upgrade_policy([&](const test::WsUpgrade&) {
    sign_in_as("Alex", "u-1", "new");
    install_social_ws_sender(newer);
    return 0;
  });
  start({"old", "u-1", "Alex"}, old_generation);
  // Nobody signs out here; the task returns by itself because its generation is outdated.
  join();
  // The same pointer has to be there still, so the older task neither replaced nor removed the
  // newer sender.
  EXPECT_EQ(social_ws_sender(), newer);
  EXPECT_TRUE(social_types().empty());
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  auto f = conn->read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, WsFrame::Kind::Close);  // closed at once, nothing announced on it
}

TEST_F(Presence, TheFakeServiceTakesOnlyTokensItIssuedOnTheAddressOfItsRoutes) {
  test::FakeSocial service;
  service.add_user("Alex", "u-1", "secret1");
  point({"SOCIAL"}, service.front_url());
  int sleeps = 0;
  const std::string good = service.issue_token("Alex");
  clock.on_sleep = [&] {
    // Fires on the first wait only, so the second sign-in below is not ended by it.
    if (++sleeps == 1) clear_social_session();  // one refused attempt is enough
  };
  uint64_t g = sign_in_as("Alex", "u-1", "not-issued");
  start({"not-issued", "u-1", "Alex"}, g);
  join();
  EXPECT_EQ(service.sockets.upgrades(), 1u);
  EXPECT_EQ(social_types(), std::vector<std::string>{"offline"});

  g = sign_in_as("Alex", "u-1", good);
  start({good, "u-1", "Alex"}, g);
  auto conn = service.sockets.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->upgrade().param("token"), good);
  // The REST routes answer on the same address.
  EXPECT_EQ(http_get_status(service.front_url() + "/social/me", good), 200);
}

// Upgrades keep arriving while the fake is taken down (as from a presence task of the code under
// test): none may meet the fake's data already gone.
TEST(FakeSocialTeardown, UpgradesDuringTheTeardownFindTheDataAlive) {
  // The outcome depends on timing, so the teardown is repeated for five rounds.
  for (int round = 0; round < 5; ++round) {
    auto service = std::make_unique<test::FakeSocial>();
    service->add_user("Alex", "u-1");
    service->issue_token("Alex");
    const std::string target = "/social/ws?token=not-issued";  // refused at once, after the token check
    // Read up front, because the threads go on knocking after the service object is gone.
    const uint16_t port = service->sockets.port();
    std::atomic<bool> done{false};
    std::vector<std::thread> knockers;
    for (int k = 0; k < 3; ++k) {
      knockers.emplace_back([&] {
        while (!done) {
          net::HttpRequest req;
          req.url = "http://127.0.0.1:" + std::to_string(port) + target;
          req.allow_plain_http = true;
          req.headers = {{"Connection", "Upgrade"},
                         {"Upgrade", "websocket"},
                         {"Sec-WebSocket-Version", "13"},
                         {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
          try {
            net::http_client().send(req);
          } catch (...) {
          }
        }
      });
    }
    // Waits for more than 50 upgrades so that the teardown starts under steady traffic.
    test::eventually([&] { return service->sockets.upgrades() > 50; });
    service.reset();
    // Set after the reset, so requests overlap the whole teardown. The joins come before the
    // locals that the threads hold by reference go out of scope.
    done = true;
    for (auto& t : knockers) t.join();
  }
}

}  // namespace
}  // namespace cv::social
