/*
 * Exercises joining a hosted world through a loopback port and sending the party to the place the
 * player is at, with a fake service and relay behind both. The join tests cover refusals before a
 * port is given out, and the listener's life afterwards: it outlives a refused connection and
 * closes when idle. The warp tests set a presence, in one case host a world too, and compare the
 * target in the request body with the expected one. A sign-in comes first in each test, except
 * where the signed-out error is wanted.
 */
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "social/state.hpp"
#include "world/fixture.hpp"

namespace cv::test {
namespace {

using world::TcpStream;

class JoinTest : public WorldTest {};

TEST_F(JoinTest, OnlyAnOpenWorldIsJoined) {
  sign_in_at_fake();
  struct Case {
    Json online;
    const char* language;
    std::string expected;
  };
  // The string "true" and null are refused just like false, and the last row shows that the
  // message follows the chosen language.
  const Case cases[] = {
      {false, "en", "The host doesn't have the world open right now"},
      {"true", "en", "The host doesn't have the world open right now"},
      {nullptr, "cs", "Hostitel teď svět nemá otevřený"},
  };
  for (const auto& c : cases) {
    auto v = fake.variants();
    v.world_online = c.online;
    fake.set_variants(v);
    use_language(c.language);
    EXPECT_EQ(error_text([] { world::join_world("w1"); }), c.expected) << c.online.dump();
  }
}

TEST_F(JoinTest, AWorldIdOutsideItsAlphabetNeverReachesTheService) {
  sign_in_at_fake();
  for (const char* id : {"../me", "w1?x=1", "w1/invite", ""}) {
    // rfind with position 0 looks only at the start of the text, so a result of 0 means the error
    // begins with this phrase.
    EXPECT_EQ(error_text([&] { world::join_world(id); }).rfind("not a world id", 0), 0u) << id;
  }
  EXPECT_TRUE(fake.requests("GET /worlds/w1").empty());
  // Covers every path, since an id such as "../me" or "w1?x=1" would have changed the address
  // asked for.
  EXPECT_TRUE(fake.server.requests().empty());
}

TEST_F(JoinTest, SignedOutAndServiceErrorsAreTheServiceTexts) {
  EXPECT_EQ(error_text([] { world::join_world("w1"); }), "You're not signed in to friends");
  sign_in_at_fake();
  fake.fail_next("GET /worlds/w1", 404, "world not found");
  EXPECT_NE(error_text([] { world::join_world("w1"); }), "<no error>");
}

TEST_F(JoinTest, AJoinRefusedByTheRelayClosesTheGameConnectionAndKeepsListening) {
  LogLines logs;
  sign_in_at_fake();
  // Nobody hosts "w1" at the relay: every join connection is refused.
  const uint16_t port = world::join_world("w1");
  // The second round uses the same port, so it passes only if the first refusal left the listener
  // open.
  for (int i = 0; i < 2; ++i) {
    TcpStream game = world::tcp_connect_loopback(port, std::chrono::seconds(5));
    EXPECT_TRUE(sees_end(game));
  }
  // Read without waiting, so each warning has to be logged before the game's connection is closed.
  const auto warnings = logs.messages("WARN", "world");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "world: relay join failed: WebSocket upgrade refused: 404 Not Found");
}

TEST_F(JoinTest, AnIdleListenerClosesAfterItsLimit) {
  // The limit outlives this test, so the old value is kept and put back at the end.
  const auto before = world::set_join_idle_limit(std::chrono::milliseconds(100));
  sign_in_at_fake();
  const uint16_t port = world::join_world("w1");
  // Any connection would start the wait afresh, so the test looks only once, after the limit.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The sleep is ten times the 100 ms limit, so by now the connect has to fail.
  EXPECT_NE(error_text([&] { world::tcp_connect_loopback(port, std::chrono::seconds(1)); }), "<no error>");
  world::set_join_idle_limit(before);
}

TEST_F(JoinTest, WorldJoinAnswersTheLocalPortAsANumber) {
  sign_in_at_fake();
  CommandRegistry r;
  world::register_commands(r);
  const Json port = Json::parse(call_command(r, "world_join", Json{{"world", "w1"}}));
  // A port sent as a quoted string would parse as JSON too, but fail here.
  ASSERT_TRUE(port.is_number_unsigned()) << port.dump();
  EXPECT_GT(port.get<int>(), 0);
}

class WarpTest : public WorldTest {};

TEST_F(WarpTest, TheTargetIsTheHostedWorldOrThePlayedServer) {
  struct Case {
    const char* what;
    Json presence;
    bool hosting;
    Json target;  // null: refused with the hint, nothing sent
  };
  const Json playing{{"state", "playing"},
                     {"instance", "Main"},
                     {"mc", "1.21.4"},
                     {"loader", "fabric"},
                     {"server", "mc.example.org"}};
  // A server target needs both the state "playing" and a server that is a string: 25565 as a
  // number is refused, while the number 21 for mc is passed on unchanged.
  const Case cases[] = {
      {"a server while playing",
       playing,
       false,
       {{"address", "mc.example.org"},
        {"instance", "Main"},
        {"kind", "server"},
        {"loader", "fabric"},
        {"mc", "1.21.4"}}},
      {"the hosted world wins over the server",
       playing,
       true,
       {{"kind", "world"}, {"loader", "fabric"}, {"mc", "1.21.4"}, {"name", "Base"}, {"world", "w1"}}},
      {"missing members are null",
       Json{{"state", "playing"}, {"server", "play.example.net"}},
       false,
       {{"address", "play.example.net"},
        {"instance", nullptr},
        {"kind", "server"},
        {"loader", nullptr},
        {"mc", nullptr}}},
      {"members keep their JSON type",
       Json{{"state", "playing"}, {"server", "s"}, {"mc", 21}, {"instance", false}},
       false,
       {{"address", "s"}, {"instance", false}, {"kind", "server"}, {"loader", nullptr}, {"mc", 21}}},
      {"online, not playing", Json{{"state", "online"}, {"server", "mc.example.org"}}, false, nullptr},
      {"playing singleplayer, not hosted", Json{{"state", "playing"}, {"mc", "1.21.4"}}, false, nullptr},
      {"a server that is not a text", Json{{"state", "playing"}, {"server", 25565}}, false, nullptr},
  };
  LanServer lan(true);
  sign_in_at_fake();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    social::set_presence(c.presence);
    if (c.hosting) world::host_world("Base", "1.21.4", "fabric", lan.port());
    // The fake keeps the bodies of earlier cases, so each case counts from here: the first goes
    // from 0 to 1, the second from 1 to 2.
    const size_t sent = fake.bodies("POST /party/warp").size();
    if (c.target.is_null()) {
      EXPECT_EQ(
          error_text([] { world::warp_party(); }),
          "Join a server or open your world to friends first \u2014 then you can bring the whole party");
      EXPECT_EQ(fake.bodies("POST /party/warp").size(), sent);
    } else {
      EXPECT_EQ(world::warp_party(), (Json{{"ok", true}}));
      const auto bodies = fake.bodies("POST /party/warp");
      ASSERT_EQ(bodies.size(), sent + 1);
      EXPECT_EQ(bodies.back(), (Json{{"target", c.target}}));
    }
    // A world left hosted would win over the played server in the cases that follow.
    stop_hosting();
  }
}

TEST_F(WarpTest, TheCommandPassesTheServiceReplyAndErrorsOn) {
  sign_in_at_fake();
  CommandRegistry r;
  world::register_commands(r);
  use_language("cs");
  // Nothing is hosted and this test has set no presence yet; the command gives the refusal back as
  // its answer instead of throwing.
  EXPECT_EQ(call_command(r, "party_warp_here", Json::object()),
            "Nejdřív se připoj na server nebo otevři svět přátelům \u2014 pak k sobě přesuneš celou partu");
  use_language("en");
  social::set_presence(Json{{"state", "playing"}, {"server", "mc.example.org"}});
  fake.fail_next("POST /party/warp", 403, "only the party leader can do that");
  EXPECT_NE(call_command(r, "party_warp_here", Json::object()).find("party leader"), std::string::npos);
  // The failure was set for one request, so the same command now succeeds and returns the reply as
  // JSON text.
  EXPECT_EQ(call_command(r, "party_warp_here", Json::object()), "{\"ok\":true}");
}

}  // namespace
}  // namespace cv::test
