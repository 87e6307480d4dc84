#include <gtest/gtest.h>

#include <future>

#include "net/websocket.hpp"
#include "social/state.hpp"
#include "support/log_lines.hpp"
#include "world/fixture.hpp"

namespace cv::test {
namespace {

using world::TcpStream;

TEST(RelayAddresses, EveryValueIsEncodedSoNoneAddsAParameter) {
  EndpointOverride social("SOCIAL", "http://127.0.0.1:9");
  struct Case {
    std::string url, expected;
  };
  const Case cases[] = {
      {world::relay_control_url("t&k=1", "w1"),
       "ws://127.0.0.1:9/social/relay/host?token=t%26k%3D1&world=w1"},
      {world::relay_join_url("tok", "a b&conn=x"),
       "ws://127.0.0.1:9/social/relay/join?token=tok&world=a%20b%26conn%3Dx"},
      {world::relay_data_url("tok", ""), "ws://127.0.0.1:9/social/relay/data?token=tok&conn="},
      {world::relay_data_url("tok", "c/../1#"),
       "ws://127.0.0.1:9/social/relay/data?token=tok&conn=c%2F..%2F1%23"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(RelayAddresses, WorldIdsKeepToTheirAlphabet) {
  for (const char* ok : {"w1", "A-b_9", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})
    EXPECT_TRUE(world::is_world_id(ok)) << ok;
  for (const char* bad : {"", "..", "a/b", "a b", "w1?x=1", "w%31", "w\n",
                          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"})
    EXPECT_FALSE(world::is_world_id(bad)) << bad;
}

class RelayTest : public WorldTest {};

TEST_F(RelayTest, AGuestJoinsAHostedWorldAndBytesCrossBothWays) {
  LanServer lan(true);
  sign_in_at_fake("Alex", "u-alex");
  EXPECT_EQ(world::host_world("Base", "1.21.4", "fabric", lan.port()), (Json{{"id", "w1"}}));
  EXPECT_EQ(fake.bodies("POST /worlds"),
            (std::vector<Json>{{{"loader", "fabric"}, {"mc", "1.21.4"}, {"name", "Base"}}}));
  ASSERT_TRUE(fake.relay_control("w1"));
  const auto state = world::hosted_world_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->id, "w1");
  EXPECT_EQ(state->name, "Base");
  EXPECT_EQ(state->lan_port, lan.port());

  const uint16_t port = world::join_world("w1");
  EXPECT_NE(port, 0);
  TcpStream game = world::tcp_connect_loopback(port, std::chrono::seconds(5));
  // Bigger than one pump read, so it crosses as several messages.
  std::string block(100000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  game.write_all(block);
  EXPECT_EQ(read_exactly(game, block.size()), block);
  game.write_all("hello");
  EXPECT_EQ(read_exactly(game, 5), "hello");
  EXPECT_EQ(fake.relay_pipes(), 1u);
}

TEST_F(RelayTest, TwoGameConnectionsGetTwoPipesAndTwoJoinsTwoPorts) {
  LanServer lan(true);
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", lan.port());
  ASSERT_TRUE(fake.relay_control("w1"));
  const uint16_t a = world::join_world("w1");
  const uint16_t b = world::join_world("w1");
  EXPECT_NE(a, b);
  TcpStream one = world::tcp_connect_loopback(a, std::chrono::seconds(5));
  TcpStream two = world::tcp_connect_loopback(a, std::chrono::seconds(5));
  one.write_all("one");
  two.write_all("two");
  EXPECT_EQ(read_exactly(one, 3), "one");
  EXPECT_EQ(read_exactly(two, 3), "two");
  EXPECT_EQ(fake.relay_pipes(), 2u);
}

TEST_F(RelayTest, StoppingTheHostingClosesEveryPipeAndUnregistersTheWorld) {
  LanServer lan(true);
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", lan.port());
  auto control = fake.relay_control("w1");
  ASSERT_TRUE(control);
  const uint16_t port = world::join_world("w1");
  TcpStream game = world::tcp_connect_loopback(port, std::chrono::seconds(5));
  game.write_all("x");
  ASSERT_EQ(read_exactly(game, 1), "x");

  world::stop_hosting_world();
  EXPECT_FALSE(world::hosted_world_state());
  EXPECT_TRUE(sees_end(game));
  EXPECT_TRUE(eventually([&] { return fake.relay_pipes() == 0; }));
  EXPECT_TRUE(eventually([&] { return fake.requests("DELETE /worlds/w1").size() == 1; }));
  // The control socket went with it, without waiting for a quiet spell.
  const auto frame = control->read(std::chrono::seconds(5));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->kind == WsFrame::Kind::Close || frame->kind == WsFrame::Kind::End);
}

// The unregister runs after the stop has returned and reads the environment that names the
// service; a teardown waits for it before the sandbox changes that environment.
TEST_F(RelayTest, TheWaitForUnregistersEndsOnlyOnceTheServiceHasAnswered) {
  struct Held {
    std::promise<void> arrived;
    std::shared_future<void> open;
    std::atomic<bool> answered{false};
  };
  auto held = std::make_shared<Held>();
  std::promise<void> opener;
  held->open = opener.get_future().share();
  auto arrived = held->arrived.get_future();
  fake.server.route("DELETE", "/social/worlds/w1", [held](const FakeRequest&) {
    held->arrived.set_value();
    held->open.wait();
    held->answered = true;
    return FakeResponse{.status = 204, .body = "", .content_type = ""};
  });
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", 25565);
  world::stop_hosting_world();
  // The reply is held until the request has reached the fake, so the task is still running
  // when the wait begins.
  std::thread release([&] {
    arrived.wait();
    opener.set_value();
  });
  world::wait_for_world_unregisters();
  EXPECT_TRUE(held->answered);
  release.join();
}

// The host task sees the stop only when it next wakes, and reads the session and the service that a
// teardown changes next: the wait holds until it has ended. Here it is held in its back-off after
// a lost control connection.
TEST_F(RelayTest, TheWaitForTheHostingTasksEndsOnlyOnceTheHostTaskHasEnded) {
  struct Held {
    std::atomic<bool> slept{false};
    std::promise<void> asleep;
    std::shared_future<void> wake;
    std::atomic<bool> woke{false};
  };
  auto held = std::make_shared<Held>();
  std::promise<void> waker;
  held->wake = waker.get_future().share();
  auto asleep = held->asleep.get_future();
  clock.on_sleep = [held] {
    if (held->slept.exchange(true)) return;
    held->asleep.set_value();
    held->wake.wait();
    held->woke = true;
  };
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", 25565);
  auto control = fake.relay_control("w1");
  ASSERT_TRUE(control);
  control->drop();
  asleep.wait();
  world::stop_hosting_world();
  std::thread release([&] { waker.set_value(); });
  world::wait_for_world_hosting_tasks();
  EXPECT_TRUE(held->woke);
  release.join();
}

// Ending the joins gives up a relay connection still being opened: here the relay has taken the
// connection and holds its upgrade unanswered, and the wait for the joins' tasks ends without it
// (no pipe waits out its open limit, so none warns of a failure).
TEST_F(RelayTest, EndingTheJoinsGivesUpARelayConnectionStillBeingOpened) {
  LogLines logs;
  struct Held {
    std::promise<void> arrived;
    std::shared_future<void> open;
  };
  auto held = std::make_shared<Held>();
  std::promise<void> opener;
  held->open = opener.get_future().share();
  auto arrived = held->arrived.get_future();
  sign_in_at_fake();
  const uint16_t port = world::join_world("w1");
  fake.sockets.set_upgrade_policy([held](const WsUpgrade& u) {
    if (u.path.find("/relay/join") == std::string::npos) return 0;
    held->arrived.set_value();
    held->open.wait();
    return 404;  // nobody hosts "w1"
  });
  TcpStream game = world::tcp_connect_loopback(port, std::chrono::seconds(5));
  arrived.wait();
  world::end_world_joins();
  EXPECT_TRUE(sees_end(game));  // the game's connection is closed at once
  world::wait_for_world_join_tasks();
  EXPECT_EQ(logs.messages("WARN", "world"), std::vector<std::string>{});
  // The listener is shut.
  EXPECT_NE(error_text([&] { world::tcp_connect_loopback(port, std::chrono::seconds(5)); }), "<no error>");
  opener.set_value();
  // A join made after the end works as before.
  fake.sockets.set_upgrade_policy([](const WsUpgrade&) { return 404; });
  TcpStream again = world::tcp_connect_loopback(world::join_world("w1"), std::chrono::seconds(5));
  EXPECT_TRUE(sees_end(again));
}

TEST_F(RelayTest, StoppingWithNothingHostedSendsAndLogsNothing) {
  LogLines logs;
  sign_in_at_fake();
  world::stop_hosting_world();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fake.requests("DELETE /worlds/w1").empty());
  EXPECT_TRUE(logs.messages("INFO", "world").empty());
}

// The hosting belongs to the session that started it: signing out or another account ends it,
// the world is unregistered with the old session's token, and the guests are cut off.
TEST_F(RelayTest, TheHostingEndsWithItsSession) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool stops;
  };
  const Case cases[] = {
      {"sign-out", [] { social::clear_social_session(); }, true},
      {"another account", [this] { sign_in_at_fake("Bob", "u-bob"); }, true},
      {"the same player again", [this] { sign_in_as("Alex", "u-alex", fake.issue_token("Alex")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LanServer lan(true);
    sign_in_at_fake("Alex", "u-alex");
    const size_t deletes = fake.requests("DELETE /worlds/w1").size();
    world::host_world("Base", "1.21.4", "fabric", lan.port());
    ASSERT_TRUE(fake.relay_control("w1"));
    TcpStream game = world::tcp_connect_loopback(world::join_world("w1"), std::chrono::seconds(5));
    game.write_all("x");
    ASSERT_EQ(read_exactly(game, 1), "x");

    c.change();
    EXPECT_EQ(world::hosted_world_state().has_value(), !c.stops);
    if (c.stops) {
      EXPECT_TRUE(sees_end(game));
      EXPECT_TRUE(eventually([&] { return fake.requests("DELETE /worlds/w1").size() == deletes + 1; }));
      const auto del = fake.requests("DELETE /worlds/w1").back();
      EXPECT_EQ(del.header("Authorization").value_or("").rfind("Bearer tok-Alex-", 0), 0u);
    } else {
      game.write_all("y");
      EXPECT_EQ(read_exactly(game, 1), "y");
    }
    stop_hosting();
    social::clear_social_session();
    EXPECT_TRUE(eventually([&] { return !fake.relay_control("w1", std::chrono::milliseconds(0)); }));
  }
}

TEST_F(RelayTest, AnnouncedGuestsOpenDataConnectionsAndOfflineNamesAreKept) {
  LogLines logs;
  LanServer lan(false);
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", lan.port());
  ASSERT_TRUE(fake.relay_control("w1"));
  // Ignored: not JSON, not an object, another type (letter case or extra characters).
  for (const char* text :
       {"not json", "[1]", "{\"type\":\"Open\",\"conn\":\"x1\"}", "{\"type\":\"open \",\"conn\":\"x2\"}"})
    fake.relay_control("w1")->send_text(text);
  // "offline" must be the boolean true; a name with capitals is kept lower-cased (Unicode too).
  fake.relay_announce(
      "w1", Json{{"type", "open"}, {"conn", "a"}, {"guest", {{"name", "ŠtěVe"}, {"offline", true}}}});
  auto a = fake.relay_data("a");
  ASSERT_TRUE(a);
  auto lan_a = lan.next();
  ASSERT_TRUE(lan_a);
  fake.relay_announce(
      "w1", Json{{"type", "open"}, {"conn", "b"}, {"guest", {{"name", "Mallory"}, {"offline", "true"}}}});
  fake.relay_announce("w1", Json{{"type", "open"}});
  ASSERT_TRUE(fake.relay_data("b"));
  ASSERT_TRUE(fake.relay_data(""));  // no "conn": the data address ends in "&conn="
  {
    auto& guests = world::offline_guests();
    std::lock_guard lock(guests.mutex);
    EXPECT_EQ(guests.names.size(), 1u);
    EXPECT_TRUE(guests.names.count("štěve"));
  }
  std::vector<std::string> data_targets;
  for (const auto& t : fake.relay_targets())
    if (t.find("/relay/data?") != std::string::npos) data_targets.push_back(t.substr(t.find("&conn=")));
  std::sort(data_targets.begin(), data_targets.end());
  EXPECT_EQ(data_targets, (std::vector<std::string>{"&conn=", "&conn=a", "&conn=b"}));
  EXPECT_EQ(
      logs.messages("INFO", "world"),
      (std::vector<std::string>{"world: hosting 'Base' (LAN port " + std::to_string(lan.port()) + ") as w1",
                                "world: offline player ŠtěVe is joining"}));

  // Data both ways between the relay's data connection and the LAN server; the guest leaving
  // half-closes the LAN side, so the game sees the end.
  a->send_binary("to the game");
  EXPECT_EQ(read_exactly(*lan_a, 11), "to the game");
  lan_a->write_all("to the guest");
  auto frame = a->read(std::chrono::seconds(5));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, WsFrame::Kind::Binary);
  EXPECT_EQ(frame->data, "to the guest");
  a->close();
  EXPECT_TRUE(sees_end(*lan_a));
}

TEST_F(RelayTest, ALanPortWithNothingListeningGivesOneWarningPerGuest) {
  LogLines logs;
  uint16_t dead_port = 0;
  {
    auto l = world::TcpListener::bind_loopback();
    dead_port = l.port();
  }
  sign_in_at_fake();
  world::host_world("Base", "1.21.4", "fabric", dead_port);
  ASSERT_TRUE(fake.relay_control("w1"));
  fake.relay_announce("w1", Json{{"type", "open"}, {"conn", "a"}});
  fake.relay_announce("w1", Json{{"type", "open"}, {"conn", "b"}});
  EXPECT_TRUE(eventually([&] { return logs.messages("WARN", "world").size() == 2; }));
  for (const auto& m : logs.messages("WARN", "world")) {
    EXPECT_EQ(m.rfind("world: guest connection failed: ", 0), 0u) << m;
    EXPECT_EQ(m.find("tok-"), std::string::npos) << m;
  }
  EXPECT_TRUE(logs.messages("DEBUG", "world").empty());
}

TEST_F(RelayTest, ARefusedControlConnectionBacksOffTwoToThirtySeconds) {
  LogLines logs;
  const uint64_t generation = world::advance_host_generation();
  int sleeps = 0;
  clock.on_sleep = [&] {
    if (++sleeps == 7) world::advance_host_generation();
  };
  // A token the service does not know: every connect is refused.
  world::relay_host_session("tok-unknown", "w1", 1, generation);
  clock.on_sleep = nullptr;
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{2, 4, 8, 16, 30, 30, 30}));
  const auto warnings = logs.messages("WARN", "world");
  ASSERT_EQ(warnings.size(), 7u);
  EXPECT_EQ(warnings[0].rfind("world: control connection lost: ", 0), 0u);
  EXPECT_EQ(warnings[0].find("tok-unknown"), std::string::npos);
}

TEST_F(RelayTest, ALostControlConnectionReconnectsAfterTwoSeconds) {
  const auto quiet = world::set_relay_quiet_interval(std::chrono::milliseconds(50));
  const std::string token = sign_in_at_fake();
  const uint64_t generation = world::advance_host_generation();
  std::thread session([&] { world::relay_host_session(token, "w9", 1, generation); });
  auto first = fake.relay_control("w9");
  ASSERT_TRUE(first);
  first->drop();  // abrupt: the session waits 2 s (recorded, not slept) and connects again
  EXPECT_TRUE(eventually([&] {
    auto c = fake.relay_control("w9", std::chrono::milliseconds(10));
    return c && c != first;
  }));
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{2}));
  auto second = fake.relay_control("w9");
  world::advance_host_generation();  // what a stop does: the session ends at once
  session.join();
  const auto frame = second->read(std::chrono::seconds(5));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->kind == WsFrame::Kind::Close || frame->kind == WsFrame::Kind::End);
  world::set_relay_quiet_interval(quiet);
}

}  // namespace
}  // namespace cv::test
