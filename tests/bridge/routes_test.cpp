/*
 * Drives the bridge's route dispatcher in process, without its HTTP server: a method, path and
 * body go in, and a JSON reply or an error text comes out. Behind the routes stands a fake social
 * service that records what it receives, so the tests check the reply and also what was forwarded.
 * The session, hosted world, presence, caches and event ring are reached through free functions
 * and outlast a single call, which is why tests drop caches before planting replies and count
 * events from a base. The media tests put a fake player on a private bus, which has to be set up
 * before the first media call.
 */
#include "bridge/routes.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "auth/offline_skin.hpp"
#include "core/runtime.hpp"
#include "media/mpris.hpp"
#include "packs/share.hpp"
#include "platform/hash.hpp"
#include "pvp/stats.hpp"
#include "social/api.hpp"
#include "social/fixture.hpp"
#include "support/peers/fake_mpris.hpp"
#include "support/peers/private_bus.hpp"
#include "world/world.hpp"

namespace cv::test {
namespace {

using namespace std::chrono_literals;
using bridge::dispatch_bridge_request;
using bridge::RouteOptions;

class BridgeRoutesTest : public SocialTest {
 protected:
  ~BridgeRoutesTest() override {
    // The world's unregister task and the relay's host task read the environment that the
    // sandbox restores next.
    world::stop_hosting_world();
    // The waits follow the stop, since waiting first would miss a task that the stop itself sets
    // off. This runs after tests that hosted nothing too, so it must cope with having no world.
    world::wait_for_world_unregisters();
    world::wait_for_world_hosting_tasks();
  }

  // The reply, or the error text the server would send with status 400.
  static Json call(const std::string& method, const std::string& path, const Json& body = nullptr,
                   const RouteOptions& options = {}) {
    // A failed route becomes an ordinary value here, so a test that ignores the result does not
    // notice the failure. current_error() takes no argument and is therefore called inside the
    // handler, while the exception is still the current one.
    try {
      return dispatch_bridge_request(body, method, path, options);
    } catch (...) {
      return Json{{"error", current_error().text()}};
    }
  }
  static Json error(const std::string& text) { return Json{{"error", text}}; }
  // Tests count from this number instead of 0, because the ring does not belong to the test and
  // may already have handed out numbers.
  static uint64_t ring_counter() { return social::social_events_after(0).counter; }
};

TEST_F(BridgeRoutesTest, StateNamesTheSessionAndTheHostedWorld) {
  // Signed out, the keys are still there with null values, so a client can read them without
  // testing for presence.
  EXPECT_EQ(call("GET", "/state"),
            (Json{{"name", nullptr}, {"signedIn", false}, {"uuid", nullptr}, {"world", nullptr}}));
  sign_in_at_fake("Alex", "u-alex");
  // The query takes no part in choosing the route: "/state?x=1" answers as "/state" does.
  EXPECT_EQ(call("GET", "/state?x=1"),
            (Json{{"name", "Alex"}, {"signedIn", true}, {"uuid", "u-alex"}, {"world", nullptr}}));
  ASSERT_EQ(call("POST", "/world/host", Json{{"port", 25565}, {"name", "Base"}}), (Json{{"id", "w1"}}));
  EXPECT_EQ(call("GET", "/state")["world"], (Json{{"id", "w1"}, {"name", "Base"}}));
  EXPECT_EQ(call("POST", "/world/stop"), (Json{{"ok", true}}));
  EXPECT_EQ(call("GET", "/state")["world"], Json(nullptr));
}

// The message repeats the method and path as received but without the query, so "/friends?a=1" is
// named "/friends". With both empty, the two spaces around the missing method remain. Method and
// path are matched with their case.
TEST_F(BridgeRoutesTest, UnknownMethodsAndRoutesAreRefused) {
  sign_in_at_fake();
  const struct {
    std::string method, path, message;
  } cases[] = {
      {"GET", "/Friends", "unknown endpoint GET /Friends"},
      {"PUT", "/friends", "unknown endpoint PUT /friends"},
      {"get", "/friends?a=1", "unknown endpoint get /friends"},
      {"POST", "/friends", "unknown endpoint POST /friends"},
      {"GET", "/send", "unknown endpoint GET /send"},
      {"GET", "/messages", "unknown endpoint GET /messages"},
      {"", "", "unknown endpoint  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.method, c.path), error(c.message)) << c.method << " " << c.path;
  // Signed in, a route that forwarded blindly would reach the fake. The comparison with 0 also
  // relies on sign_in_at_fake() making no request of its own.
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

// The conversation route forwards with the user's token: only a friend's id may follow it, so a
// crafted path reaches no other route of the service.
TEST_F(BridgeRoutesTest, ConversationsReachOnlyTheirOwnRoute) {
  sign_in_at_fake("Alex", "u-alex");
  fake.add_user("Steve", "u-steve");
  const Json reply = call("GET", "/messages/u-steve?before=10");
  EXPECT_TRUE(reply.contains("messages")) << reply;
  const auto seen = fake.requests("GET /messages/u-steve");
  ASSERT_EQ(seen.size(), 1u);
  // The "before=10" of the call is dropped, not passed on.
  EXPECT_EQ(seen[0].query, "");

  // The valid call above has already been counted, so the refused ones are measured from here.
  const size_t before = fake.server.total_requests();
  // Ways to leave the route: dot segments plain and percent-encoded in either letter case, encoded
  // or plain slashes, a fragment mark, a space and a backslash. The id of 65 letters shows that
  // length is bounded as well.
  for (const std::string& route :
       std::vector<std::string>{"/messages/../me", "/messages/..", "/messages/%2e%2e/me", "/messages/%2E%2E",
                                "/messages/u-steve/../../me", "/messages/a%2Fb", "/messages/a%2fb",
                                "/messages/a/b", "/messages/u-steve#x", "/messages/u%23x",
                                "/messages/u steve", "/messages/u\\x", "/messages/" + std::string(65, 'a')}) {
    EXPECT_EQ(call("GET", route + "?before=1"), error("unknown endpoint GET " + route)) << route;
  }
  EXPECT_EQ(fake.server.total_requests(), before);
}

TEST_F(BridgeRoutesTest, SocialRoutesAreForwarded) {
  // The language is read when the error is made, so switching it between two calls changes the
  // text of the second.
  use_language("cs");
  EXPECT_EQ(call("GET", "/friends"), error("Nejsi přihlášený do přátel"));
  use_language("en");
  EXPECT_EQ(call("GET", "/party"), error("You're not signed in to friends"));

  sign_in_at_fake("Alex", "u-alex");
  fake.add_user("Steve", "u-steve");
  const Json friends = {{"friends", Json::array({Json{{"name", "Steve"}, {"uuid", "u-steve"}}})},
                        {"incoming", Json::array()},
                        {"outgoing", Json::array()}};
  fake.set_reply("/friends", friends);
  EXPECT_EQ(call("GET", "/friends"), friends);
  // The text the service sends with its failure reaches the caller unchanged, without the status
  // or a prefix.
  fake.fail_next("GET /party", 500, "boom");
  EXPECT_EQ(call("GET", "/party"), error("boom"));

  // `route` and `body` are what the mod posts, `service_route` and `sent` what must arrive at the
  // service. Bodies are rebuilt, not copied: "extra" is dropped, "kind" is added, and an id is
  // passed on with its type, so 7 stays a number. A body that is no object gives a null id.
  const struct {
    std::string route;
    Json body;
    std::string service_route;
    Json sent;
  } cases[] = {
      {"/send", Json{{"to", "u-steve"}, {"body", "hi"}, {"extra", 1}}, "POST /messages",
       Json{{"body", "hi"}, {"kind", "text"}, {"to", "u-steve"}}},
      {"/party/leave", Json{{"id", "p"}}, "POST /party/leave", Json::object()},
      {"/party/accept", Json{{"id", 7}}, "POST /party/accept", Json{{"id", 7}}},
      {"/party/decline", Json::array(), "POST /party/decline", Json{{"id", nullptr}}},
      {"/party/invite", Json{{"uuid", "u-steve"}}, "POST /party/invite", Json{{"uuid", "u-steve"}}},
  };
  for (const auto& c : cases) {
    // The reply is ignored, and call() hides a failure, so the check that something was sent is
    // what catches a call that never arrived.
    call("POST", c.route, c.body);
    const auto sent = fake.bodies(c.service_route);
    ASSERT_FALSE(sent.empty()) << c.route;
    EXPECT_EQ(sent.back(), c.sent) << c.route;
  }
  // Missing fields go out as null and are not refused here. Had nothing been sent, back() would
  // still be the "hi" message from the table and the comparison would fail.
  call("POST", "/send", nullptr);
  EXPECT_EQ(fake.bodies("POST /messages").back(),
            (Json{{"body", nullptr}, {"kind", "text"}, {"to", nullptr}}));
}

TEST_F(BridgeRoutesTest, CosmeticsComeFromTheCache) {
  EXPECT_EQ(call("GET", "/capes"), Json::object());  // signed out
  sign_in_at_fake();
  // A list cached earlier, for instance by the signed-out call, would otherwise answer in place of
  // the planted reply and hide the request that is counted below.
  social::drop_social_cache("/capes");
  social::drop_social_cache("/pets");
  fake.set_reply("/capes", Json{{"u1", "red"}});
  EXPECT_EQ(call("GET", "/capes"), (Json{{"u1", "red"}}));
  EXPECT_EQ(call("GET", "/capes"), (Json{{"u1", "red"}}));
  // Two calls and one request: the second was answered from the cache.
  EXPECT_EQ(fake.requests("GET /capes").size(), 1u);
  // A failing cosmetics list becomes an empty object, whereas a failing /party gives its error.
  // The cache was dropped above, so no older list could stand in.
  fake.fail_next("GET /pets", 500, "down");
  EXPECT_EQ(call("GET", "/pets"), Json::object());
}

TEST_F(BridgeRoutesTest, SkinsAddTheLocalOfflineSkin) {
  sign_in_at_fake();
  social::drop_social_cache("/skins");
  fake.set_reply("/skins", Json{{"other", Json{{"url", "x"}}}});
  std::filesystem::create_directories(home.data_dir() / "skins");
  // The content is no picture. The route has to find the file and report its path, and the test
  // needs no more than that.
  write_text(home.data_dir() / "skins" / "steve1.png", "png");
  // The dashes matter: the reply is keyed by the id without them, "0a1b2c3d". The variant in
  // capitals below must still read as slim.
  auto account = offline("Steve", "0a1b-2c3d");
  account.skinUrl = auth::offline_skin_prefix() + "steve1.png";
  account.skinVariant = "SLIM";
  store_accounts({account}, account.id);
  const Json merged = call("GET", "/skins");
  EXPECT_EQ(merged["other"], (Json{{"url", "x"}}));
  EXPECT_EQ(merged["0a1b2c3d"], (Json{{"file", (home.data_dir() / "skins" / "steve1.png").string()},
                                      {"slim", true},
                                      {"url", account.skinUrl}}));
  // The service's own entry for the player goes when the skin has no local file any more.
  fake.set_reply("/skins", Json{{"0a1b2c3d", "stale"}});
  // The first list is still cached. Without this drop the stale entry would never be fetched, and
  // its removal would not be tested.
  social::drop_social_cache("/skins");
  // This file is never created, so the account names a local skin that does not exist.
  account.skinUrl = auth::offline_skin_prefix() + "gone.png";
  store_accounts({account}, account.id);
  EXPECT_EQ(call("GET", "/skins"), Json::object());
  // A Microsoft account gets the service's list as it is.
  store_accounts({microsoft("Alex", "u-alex", "t")}, "msa-u-alex");
  EXPECT_EQ(call("GET", "/skins"), (Json{{"0a1b2c3d", "stale"}}));
}

TEST_F(BridgeRoutesTest, EventsArriveByLongPoll) {
  // Expected numbers are relative to this: three events take the ring from base to base + 3, and a
  // poll with after=base returns those three.
  const uint64_t base = ring_counter();
  for (int i = 1; i <= 3; ++i) social::emit_social_event(Json{{"type", "t"}, {"n", i}});
  const Json three = Json::array(
      {Json{{"n", 1}, {"type", "t"}}, Json{{"n", 2}, {"type", "t"}}, Json{{"n", 3}, {"type", "t"}}});
  const std::string after = "/events?after=" + std::to_string(base);
  EXPECT_EQ(call("GET", after), (Json{{"events", three}, {"seq", base + 3}}));

  // The caller is already up to date here, so the poll runs its full wait before it answers with
  // no events. 50 ms keeps that short.
  const RouteOptions short_wait{.long_poll = 50ms};
  const std::string current = "/events?after=" + std::to_string(base + 3);
  EXPECT_EQ(call("GET", current, nullptr, short_wait), (Json{{"events", Json::array()}, {"seq", base + 3}}));

  // An event stored while the poll waits ends the wait at once (the wait here would be an hour).
  auto poll = std::async(std::launch::async,
                         [&] { return call("GET", current, nullptr, RouteOptions{.long_poll = 1h}); });
  // Gives the poll time to start waiting. If it has not, it finds the event already stored and
  // answers the same, so a slow machine cannot break the result.
  std::this_thread::sleep_for(20ms);
  social::emit_social_event(Json{{"type", "late"}});
  ASSERT_EQ(poll.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(poll.get(), (Json{{"events", Json::array({Json{{"type", "late"}}})}, {"seq", base + 4}}));

  // A number from before a restart is answered at once.
  auto ahead = std::async(std::launch::async, [&] {
    // base + 9 lies ahead of the ring, which stands at base + 4. Waiting for number 10 would miss
    // the events in between, so the reply comes at once with the real number for the client to go
    // on from.
    return call("GET", "/events?after=" + std::to_string(base + 9), nullptr, RouteOptions{.long_poll = 1h});
  });
  ASSERT_EQ(ahead.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(ahead.get(), (Json{{"events", Json::array()}, {"seq", base + 4}}));

  // Missing or unreadable numbers read as 0; the first "after" wins.
  const Json everything = call("GET", "/events?after=0");
  EXPECT_EQ(everything["seq"], base + 4);
  for (const std::string path :
       {"/events", "/events?after=abc", "/events?after=-1", "/events?after=", "/events?after"}) {
    // Nothing is emitted between these calls, so whole replies can be compared. "-1" counts as
    // unreadable and does not wrap to a huge number.
    EXPECT_EQ(call("GET", path), everything) << path;
  }
  const Json from_base = call("GET", after);
  EXPECT_EQ(call("GET", "/events?x=1&after=" + std::to_string(base)), from_base);
  EXPECT_EQ(call("GET", "/events?after=" + std::to_string(base) + "&after=0"), from_base);
  // The plus is taken as a sign of the number and is not decoded to a space.
  EXPECT_EQ(call("GET", "/events?after=+" + std::to_string(base)), from_base);
}

// The polls share one number, so the single event is news to all eight. Waking one waiter alone
// would leave the others to their hour, far past the 60 seconds allowed below.
TEST_F(BridgeRoutesTest, OneEventWakesEveryWaitingPoll) {
  const std::string path = "/events?after=" + std::to_string(ring_counter());
  std::vector<std::future<Json>> polls;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::async(std::launch::async,
                               [&] { return call("GET", path, nullptr, RouteOptions{.long_poll = 1h}); }));
  }
  std::this_thread::sleep_for(20ms);
  social::emit_social_event(Json{{"type", "wake"}});
  for (auto& p : polls) {
    ASSERT_EQ(p.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(p.get()["events"], Json::array({Json{{"type", "wake"}}}));
  }
}

TEST(BridgeQuery, ParamIsTheFirstExactKey) {
  // Values come back raw, with "%20" and "+" not decoded, and split at the first equals sign, so
  // "a=b=c" gives "b=c". "afterx" does not count as "after". A key without a value and a missing
  // key both read as empty.
  const struct {
    std::string query, key, value;
  } cases[] = {
      {"after=2", "after", "2"},
      {"x=1&after=2", "after", "2"},
      {"after=2&after=5", "after", "2"},
      {"afterx=1&after=3", "after", "3"},
      {"after", "after", ""},
      {"", "after", ""},
      {"name=St%20eve+x", "name", "St%20eve+x"},
      {"a=b=c", "a", "b=c"},
      {"&&name=x", "name", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::query_param(c.query, c.key), c.value) << c.query;
}

TEST_F(BridgeRoutesTest, HostingNeedsAUsablePort) {
  sign_in_at_fake();
  // Kept as JSON text so that 25565.0 reaches the route as a floating-point number, which is
  // refused although it is whole. 65536 is refused because its low 16 bits are 0.
  for (const char* body : {R"({"port":25565.0})", R"({"port":-1})", R"({"port":"25565"})", R"({"port":0})",
                           R"({"port":65536})", R"({})", R"(null)", R"({"port":1e30})"}) {
    EXPECT_EQ(call("POST", "/world/host", parse_json(body)), error("missing port")) << body;
  }
  // The refusals come before the world is registered with the service.
  EXPECT_TRUE(fake.bodies("POST /worlds").empty());
  // The port is taken modulo 65536: 91101 becomes 25565. A name that is not text falls back to
  // "World", and the absent loader is sent as an empty string.
  EXPECT_EQ(call("POST", "/world/host", Json{{"port", 65536 + 25565}, {"mc", "1.21.1"}, {"name", 5}}),
            (Json{{"id", "w1"}}));
  EXPECT_EQ(world::hosted_world_state()->lan_port, 25565);
  EXPECT_EQ(fake.bodies("POST /worlds").back(), (Json{{"loader", ""}, {"mc", "1.21.1"}, {"name", "World"}}));
}

TEST_F(BridgeRoutesTest, WorldInvitesNeedAHostedWorld) {
  sign_in_at_fake();
  EXPECT_EQ(call("POST", "/world/invite", Json{{"uuid", "u-steve"}}), error("You don't have a world open"));
  use_language("cs");
  EXPECT_EQ(call("POST", "/world/invite", Json{{"uuid", "u-steve"}}), error("Nemáš otevřený svět"));
  // From here the route has a world to name: the id "w1" returned by hosting becomes part of the
  // address the invite is sent to.
  ASSERT_EQ(call("POST", "/world/host", Json{{"port", 25565}}), (Json{{"id", "w1"}}));
  call("POST", "/world/invite", Json{{"uuid", "u-steve"}});
  ASSERT_EQ(fake.bodies("POST /worlds/w1/invite").size(), 1u);
  EXPECT_EQ(fake.bodies("POST /worlds/w1/invite")[0], (Json{{"uuid", "u-steve"}}));
}

TEST_F(BridgeRoutesTest, PartyWarpPassesOnTheWarpsReply) {
  sign_in_at_fake();
  EXPECT_EQ(
      call("POST", "/party/warp"),
      error("Join a server or open your world to friends first \u2014 then you can bring the whole party"));
  // The warp's target is taken from the presence, not from the posted body: the server set here is
  // the address checked at the end.
  social::set_presence(Json{{"state", "playing"}, {"server", "mc.example.net"}, {"mc", "1.21.1"}});
  const Json reply = call("POST", "/party/warp", Json{{"ignored", true}});
  EXPECT_FALSE(reply.contains("error")) << reply;
  ASSERT_EQ(fake.bodies("POST /party/warp").size(), 1u);
  EXPECT_EQ(fake.bodies("POST /party/warp")[0]["target"]["address"], "mc.example.net");
}

TEST_F(BridgeRoutesTest, OfflineGuestsAreKnownForTwoMinutesWhileHosting) {
  // Monotonic time of the test's own; sleeps (the relay's back-off) pass without moving it.
  std::atomic<int64_t> mono_ms{5'000'000};
  // The clock is an atomic because tasks of the hosted world may read it from other threads. The
  // replaced sleep still pauses for 1 ms, so a loop that backs off yields the processor instead of
  // spinning while test time stands still.
  ScopedClock own_clock(
      {.monotonic =
           [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms.load())); },
       .sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); }});
  auto announce = [](const std::string& lower_name) {
    auto& guests = world::offline_guests();
    // The names are shared with the hosting code, so they are changed under their mutex. The key
    // is in lower case, while the route is asked with the player's own spelling.
    std::lock_guard lock(guests.mutex);
    guests.names[lower_name] = monotonic_now();
  };
  auto allowed = [](const std::string& name) { return call("GET", "/world/offline-guest?name=" + name); };
  const Json yes = {{"offline", true}}, no = {{"offline", false}};

  announce("steve");
  EXPECT_EQ(allowed("Steve"), no);  // nothing hosted
  sign_in_at_fake();
  ASSERT_EQ(call("POST", "/world/host", Json{{"port", 25565}}), (Json{{"id", "w1"}}));
  // Announced again after hosting has begun, so the test does not depend on whether an earlier
  // announcement survives the start.
  announce("steve");
  mono_ms += 60'000;
  EXPECT_EQ(allowed("Steve"), yes);
  EXPECT_EQ(allowed("STEVE"), yes);
  EXPECT_EQ(allowed("Alex"), no);
  // 60000 + 59999 makes 119999 ms since the announcement, the last moment that still counts. One
  // more millisecond makes 120000, and the guest is refused.
  mono_ms += 59'999;
  EXPECT_EQ(allowed("steve"), yes);
  mono_ms += 1;  // 120 s
  EXPECT_EQ(allowed("steve"), no);
  // A fresh announcement, so the refusal below can come from the stopped world alone and not from
  // age.
  announce("steve");
  world::stop_hosting_world();
  EXPECT_EQ(allowed("steve"), no);
}

TEST_F(BridgeRoutesTest, PresenceServerChangesOnlyWhilePlaying) {
  auto outbox = std::make_shared<social::SocialOutbox>();
  social::install_social_ws_sender(outbox);
  // Empties the outbox, so a call returns just the messages queued since the one before.
  auto sent = [&] {
    std::vector<Json> out;
    while (auto text = outbox->try_pop()) out.push_back(parse_json(*text));
    return out;
  };
  // The route answers ok even though nothing changes: the player is online but not playing.
  EXPECT_EQ(call("POST", "/presence/server", Json{{"server", "mc.example.net"}}), (Json{{"ok", true}}));
  EXPECT_EQ(social::current_presence(), (Json{{"state", "online"}}));
  EXPECT_TRUE(sent().empty());

  social::set_presence(Json{{"state", "playing"}, {"instance", "a"}});
  // Discards the message that set_presence() queued, which would otherwise be counted with the
  // route's own.
  sent();
  call("POST", "/presence/server", Json{{"server", "mc.example.net"}});
  const Json playing = {{"instance", "a"}, {"server", "mc.example.net"}, {"state", "playing"}};
  EXPECT_EQ(social::current_presence(), playing);
  EXPECT_EQ(sent(), std::vector<Json>{Json({{"presence", playing}, {"type", "presence"}})});
  // The same server again is no change, so nothing goes out to the service.
  call("POST", "/presence/server", Json{{"server", "mc.example.net"}});
  EXPECT_TRUE(sent().empty());
  call("POST", "/presence/server", Json{{"server", 5}});  // not a text: no server
  EXPECT_EQ(social::current_presence()["server"], Json(nullptr));
  EXPECT_EQ(sent().size(), 1u);
  // A missing server means the same as the unreadable one before it, so this is again no change.
  call("POST", "/presence/server", Json::object());
  EXPECT_TRUE(sent().empty());
}

TEST_F(BridgeRoutesTest, PacksInstallInTheBackground) {
  EXPECT_EQ(call("POST", "/pack/install", Json{{"name", "x"}}), error("missing code"));
  EXPECT_EQ(call("POST", "/pack/install", Json{{"code", 5}}), error("missing code"));
  // Finds the outcome by its request name, since both installs report under the same event name.
  // Empty until the event has come, which is what the waiting below polls for.
  auto installed = [&](const std::string& request) -> std::optional<Json> {
    for (const auto& e : events.named("social-event")) {
      if (e.payload.value("type", "") == "pack-installed" && e.payload.value("request", "") == request) {
        return to_sorted(e.payload);
      }
    }
    return std::nullopt;
  };

  // The ok says that the install was started, not that it worked. Even a code that cannot be read
  // is accepted here and fails later, in the event.
  EXPECT_EQ(call("POST", "/pack/install", Json{{"code", "hello"}, {"name", "x"}}), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return installed("x").has_value(); }));
  EXPECT_EQ(*installed("x"), (Json{{"error", "That isn't a Corvane code"},
                                   {"name", "x"},
                                   {"ok", false},
                                   {"request", "x"},
                                   {"type", "pack-installed"}}));
  // Read without waiting, so this event has to be out before "pack-installed". It is expected
  // although the sole install so far has failed.
  EXPECT_FALSE(events.named("instances-changed").empty());

  const std::string code = packs::encode_share_code(
      Json{{"c", Json::array()}, {"l", "vanilla"}, {"n", "Friday pack"}, {"v", "1.21.1"}});
  // The request is called "y", but the event carries the pack's own name, "Friday pack". A failed
  // install has no such name and repeats the request's.
  EXPECT_EQ(call("POST", "/pack/install", Json{{"code", code}, {"name", "y"}}), (Json{{"ok", true}}));
  ASSERT_TRUE(eventually([&] { return installed("y").has_value(); }));
  EXPECT_EQ(*installed("y"), (Json{{"error", nullptr},
                                   {"name", "Friday pack"},
                                   {"ok", true},
                                   {"request", "y"},
                                   {"type", "pack-installed"}}));
}

TEST_F(BridgeRoutesTest, StatsAddToTheTotals) {
  EXPECT_EQ(call("POST", "/stats", Json{{"kills", 2}, {"bestCombo", 4}}),
            (Json{{"bestCombo", 4}, {"deaths", 0}, {"hits", 0}, {"kills", 2}}));
  EXPECT_EQ(pvp::read_pvp_stats()["kills"], 2);
  // A directory in the file's place makes the write fail even for root, which taking away
  // permissions would not.
  std::filesystem::remove(pvp::pvp_stats_path());
  std::filesystem::create_directories(pvp::pvp_stats_path());  // the file cannot be written
  EXPECT_TRUE(call("POST", "/stats", Json{{"kills", 1}}).contains("error"));
}

TEST_F(BridgeRoutesTest, SharedClipsOpenOnlyFromTheService) {
  // The wording of the error is left open. Both a file address and a body without an address have
  // to be refused.
  EXPECT_TRUE(call("POST", "/open", Json{{"url", "file:///etc/passwd"}}).contains("error"));
  EXPECT_TRUE(call("POST", "/open", nullptr).contains("error"));
}

std::string player_name() {
  // Gives each fake player a bus name of its own: ".t0", then ".t1". Thumbnail keys contain that
  // name, so art kept from one test cannot match the player of another. The prefix is the one by
  // which MPRIS players are found.
  static std::atomic<int> n{0};
  return "org.mpris.MediaPlayer2.bridge.t" + std::to_string(n++);
}

// The fake player runs in this process: the listing must not take it for the launcher's own. The
// first exchange on a fresh bus can be slow on a busy machine: the call limit here is a bound for a
// broken test, not the product's.
struct MediaSeams {
  // The setters return the former value, which is kept here for the destructor to put back, so a
  // test that ends early restores them too.
  int own = media::set_own_process(0);
  std::chrono::milliseconds limit = media::set_dbus_call_timeout(60s);
  ~MediaSeams() {
    media::set_own_process(own);
    media::set_dbus_call_timeout(limit);
  }
};

TEST_F(BridgeRoutesTest, MediaIsReadAndSteered) {
  // Comes before the first media call, so that the empty answer below is about a bus without
  // players and not about the session of the machine.
  private_session_bus();
  const MediaSeams seams;
  EXPECT_EQ(call("GET", "/media"), (Json{{"playing", false}, {"title", ""}}));
  FakePlayer::Options o;
  o.properties = {{"PlaybackStatus", "'Playing'"},
                  {"Metadata",
                   "{'mpris:trackid': <objectpath '/t/1'>, 'xesam:title': <'Song'>, "
                   "'mpris:artUrl': <'https://art.example/cover.png'>}"},
                  {"Position", "int64 0"},
                  {"CanGoNext", "true"},
                  {"CanGoPrevious", "false"},
                  {"CanSeek", "true"}};
  FakePlayer player(player_name(), o);
  const Json state = call("GET", "/media");
  EXPECT_EQ(state["title"], "Song");
  EXPECT_EQ(state["playing"], true);
  EXPECT_EQ(state["thumb"], "https://art.example/cover.png");
  // The key is made of the bus name and the title, with nothing after the last bar, as the
  // metadata names no more.
  EXPECT_EQ(state["thumbKey"], player.name() + "|Song|");

  // The bridge takes seconds and MPRIS microseconds, so 12 becomes 12000000.
  EXPECT_EQ(call("POST", "/media/command", Json{{"command", "seek"}, {"value", 12}}), (Json{{"ok", true}}));
  // A value that is text is not converted: it counts as 0, so the player is sent to the start and
  // the reply is still ok.
  EXPECT_EQ(call("POST", "/media/command", Json{{"command", "seek"}, {"value", "12"}}), (Json{{"ok", true}}));
  EXPECT_EQ(call("POST", "/media/command", Json{{"command", "next"}}), (Json{{"ok", true}}));
  EXPECT_EQ(call("POST", "/media/command", Json{{"value", 3}}),
            error("unknown media command "));  // no command
  // Three calls for four commands: the one without a name was refused before it reached the
  // player.
  EXPECT_EQ(player.calls(), (std::vector<std::string>{"SetPosition (objectpath '/t/1', int64 12000000)",
                                                      "SetPosition (objectpath '/t/1', int64 0)", "Next"}));
}

// A picture of `w`x`h` as the bytes of `type` ("png" or "jpeg"): noise, so that it does not
// pack small, and with `alpha` half transparent.
std::string picture(int w, int h, const char* type, bool alpha = false) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(p);
  // Rows may be padded, so a pixel row is found by the stride and not by width times channels.
  const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
  // A fixed start that is not zero: the noise is the same on each run, and zero would make the
  // generator below return zeros for ever.
  uint32_t x = 2463534242u;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w * channels; ++c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      // With alpha a pixel has four bytes and the fourth is its opacity, 128 of 255. Without alpha
      // there are three, and all are noise.
      px[r * stride + c] = alpha && c % 4 == 3 ? 128 : guchar(x);
    }
  gchar* buf = nullptr;
  gsize n = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buf, &n, type, nullptr, nullptr));
  // Copied by length, since picture data holds zero bytes, and before the buffer is freed.
  std::string out(buf, n);
  g_free(buf);
  g_object_unref(p);
  return out;
}

// The type and size of the picture a data URL holds, as "image/jpeg 256x192".
std::string picture_in(const Json& thumb) {
  // A null thumbnail comes back as the text "null", so that tables of expected results can hold it
  // as a string.
  if (!thumb.is_string()) return thumb.dump();
  const std::string url = thumb.get<std::string>();
  const size_t comma = url.find(',');
  // An ordinary address is returned as it is, which lets the same tables check art that is passed
  // on by address.
  if (!url.starts_with("data:") || comma == std::string::npos) return url;
  const std::string bytes = hash::base64_decode(std::string_view(url).substr(comma + 1));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing tells the loader that the data is complete, so it has to come before the picture is
  // asked for.
  gdk_pixbuf_loader_close(loader, nullptr);
  // The picture belongs to the loader, so its size is read before the loader is released. It is
  // null when the bytes hold no picture, and the size then reads "?".
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  const std::string out = url.substr(5, url.find(';') - 5) + " " +
                          (p ? fmt::format("{}x{}", gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)) : "?");
  g_object_unref(loader);
  return out;
}

// A black PNG of `w`x`h`: a small file for a picture of many pixels.
std::string black_png(uint32_t w, uint32_t h) {
  // PNG stores its numbers with the highest byte first: 5001 is 0x1389 and becomes 00 00 13 89.
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // The checksum covers the type and the data but not the length, so those two are joined first.
    const std::string body = type + data;
    return be(uint32_t(data.size())) + body +
           be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  z_stream z{};
  deflateInit(&z, 9);
  const std::string row(1 + 3 * size_t(w), '\0');  // filter byte, then the pixels
  std::string packed;
  char out[65536];
  // Runs once more than there are rows: the pass with r == h has no input and finishes the stream.
  // Feeding row by row keeps the whole picture, some 75 MB at 5001 x 5001, out of memory.
  for (uint32_t r = 0; r <= h; ++r) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = r < h ? uInt(row.size()) : 0;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, r < h ? Z_NO_FLUSH : Z_FINISH);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // After width and height, the header says 8 bits per channel, colour type 2, which is RGB
  // without alpha, and the standard compression and filtering without interlacing. That matches
  // rows of one filter byte and three bytes a pixel.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(w) + be(h) + std::string{8, 2, 0, 0, 0}) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// Every reply carries the cover, at the size a thumbnail needs: a mod polling the bridge costs one
// read and encoding of the player's art per track and art address, and a large cover is never sent
// whole. Art that the player publishes or changes while the track plays is the new art.
TEST_F(BridgeRoutesTest, MediaSendsTheCoverAsAThumbnailMadeOncePerArt) {
  private_session_bus();
  const MediaSeams seams;
  const TempDir dir;
  const std::filesystem::path cover = dir / "cover.png", other = dir / "other.png", huge = dir / "huge.png";
  write_text(cover, picture(1024, 768, "png"));
  write_text(other, picture(300, 600, "png", true));
  write_text(huge, black_png(5001, 5001));  // 25 million pixels and then some
  // Without art the key is left out altogether, as from a player that publishes none, and is not
  // sent as an empty address.
  auto metadata = [&](const std::string& title, const std::string& art) {
    return "{'xesam:title': <'" + title + "'>" + (art.empty() ? "" : ", 'mpris:artUrl': <'" + art + "'>") +
           "}";
  };
  FakePlayer::Options o;
  o.properties = {{"PlaybackStatus", "'Playing'"}, {"Metadata", metadata("One", "file://" + cover.string())}};
  FakePlayer player(player_name(), o);

  const Json first = call("GET", "/media");
  EXPECT_EQ(first["thumbKey"], player.name() + "|One|");
  // The longer side is brought to 256 and the shape kept: 1024x768 is divided by four.
  EXPECT_EQ(picture_in(first["thumb"]), "image/jpeg 256x192");
  EXPECT_LT(first["thumb"].get<std::string>().size(), 64u * 1024);
  // The new picture is 64x64, so reading the file again would show in the thumbnail compared next.
  write_text(cover, picture(64, 64, "png"));  // not read again while the track and its art stay
  EXPECT_EQ(call("GET", "/media")["thumb"], first["thumb"]);

  const std::string data_url =
      "data:image/png;base64," + hash::base64_encode(picture(600, 600, "png"));  // past 64 KiB
  // The title stays "One" throughout, so the changed art address alone has to bring the new
  // thumbnail. 300x600 becomes 128x256 and stays PNG for its transparency, and 5001 x 5001 is
  // 25010001 pixels, too many to decode.
  const struct {
    std::string art, thumb;
  } changes[] = {
      {"file://" + other.string(), "image/png 128x256"},  // transparency stays
      {"", "null"},                                       // the player took its art back
      {"https://art.example/one.png", "https://art.example/one.png"},
      {data_url, "image/jpeg 256x256"},
      {"file://" + huge.string(), "null"},  // never decoded
      {"file://" + dir.path().string() + "/missing.png", "null"},
  };
  for (const auto& c : changes) {
    // Cut short because the data address runs to more than 64 KiB and would swamp a failure
    // message.
    SCOPED_TRACE(c.art.substr(0, 60));
    player.set("Metadata", metadata("One", c.art));
    const Json reply = call("GET", "/media");
    // The key does not follow the art: it is the same for all these covers, so it names the track
    // and not the picture.
    EXPECT_EQ(reply["thumbKey"], player.name() + "|One|");
    // Missing art is sent as an explicit null, not left out.
    EXPECT_TRUE(reply.contains("thumb"));
    EXPECT_EQ(picture_in(reply["thumb"]), c.thumb);
  }

  // A new track reads its art anew, whatever its address.
  write_text(cover, picture(100, 50, "jpeg"));
  player.set("Metadata", metadata("Two", "file://" + cover.string()));
  // A picture smaller than the limit keeps its size and is not enlarged. The path served track
  // "One" before with other content, so the old thumbnail must not come back.
  EXPECT_EQ(picture_in(call("GET", "/media")["thumb"]), "image/jpeg 100x50");
}

// Polls that ask at once for art not made yet wait for one making of it, and that making holds no
// worker of the fixed blocking pool: listings and the page's commands, which run there, go on
// meanwhile.
TEST_F(BridgeRoutesTest, PollsAskingAtOnceShareOneThumbnailMadeOffTheBlockingPool) {
  private_session_bus();
  const MediaSeams seams;
  const TempDir dir;
  const std::filesystem::path cover = dir / "cover.png";
  write_text(cover, picture(1024, 768, "png"));
  FakePlayer::Options o;
  o.properties = {
      {"PlaybackStatus", "'Playing'"},
      {"Metadata", "{'xesam:title': <'Held'>, 'mpris:artUrl': <'file://" + cover.string() + "'>}"}};
  FakePlayer player(player_name(), o);

  // The making of the thumbnail, held until the pool has been seen free.
  std::atomic<int> decodes{0};
  // `entered` reports that a making has begun and `release` lets it go on. The future is shared so
  // that several makings could wait on it, should the polls fail to share one.
  std::promise<void> entered, release;
  const std::shared_future<void> released = release.get_future().share();
  const ScopedTestStep hold("art-decode", [&](std::string_view) {
    // A promise can be set once, and a second set would throw. Counting first keeps the extra
    // makings harmless here, and the count is checked at the end.
    if (decodes++ == 0) entered.set_value();
    released.wait();
  });
  if (!hold.held()) GTEST_SKIP() << "a build without the test seam";
  // Declared after the hold on purpose: futures from std::async wait for their call when
  // destroyed, so the polls have ended before the step is taken away.
  std::vector<std::future<Json>> polls;
  for (int i = 0; i < 3; ++i)
    polls.push_back(std::async(std::launch::async, [] { return call("GET", "/media"); }));
  // The pool is filled after a making has begun. Sooner, its tasks could meet before there was
  // anything for the thumbnail to block.
  ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);

  // Every worker of the blocking pool busy at once, while the thumbnail is being made. A worker
  // stays until all have come or the test has given up on them.
  struct Meeting {
    // Guards `arrived` and `over`, which the workers and the test both change.
    std::mutex mu;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool over = false;
  };
  const auto meeting = std::make_shared<Meeting>();  // outlives the test where a worker came late
  const unsigned workers = blocking_pool_size();
  // One task for each worker, and none leaves before the last has come, so they can meet only if
  // every worker is free. Were the pool four workers and the thumbnail holding one, the fourth
  // task would stay queued and the count would stop at three.
  for (unsigned i = 0; i < workers; ++i) {
    spawn_blocking([meeting, workers] {
      std::unique_lock lock(meeting->mu);
      ++meeting->arrived;
      meeting->cv.notify_all();
      // Waits longer than the test's own 60 seconds, so a worker does not leave while the test is
      // still counting.
      meeting->cv.wait_for(lock, 120s, [&] { return meeting->arrived >= workers || meeting->over; });
    });
  }
  {
    std::unique_lock lock(meeting->mu);
    // Not an ASSERT: returning here would skip the release below, and the polls would then wait
    // for ever on the held thumbnail.
    EXPECT_TRUE(meeting->cv.wait_for(lock, 60s, [&] { return meeting->arrived >= workers; }))
        << meeting->arrived << " of the blocking pool's " << workers << " workers were free";
    // Frees the workers that came when others did not, and lets a late one leave at once.
    meeting->over = true;
    meeting->cv.notify_all();
  }
  release.set_value();
  for (auto& poll : polls) EXPECT_EQ(picture_in(poll.get()["thumb"]), "image/jpeg 256x192");
  // All three polls have returned by now, so the count is final. One making for each poll would
  // give 3.
  EXPECT_EQ(decodes, 1);
}

}  // namespace
}  // namespace cv::test
