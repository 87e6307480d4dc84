/*
 * Runs the hidden `--world-test` mode in-process against a fake social service and relay, then
 * checks the exit code, the printed text and the requests the service received. The fixture
 * registers the mode and hooks the test clock, so a run goes through without real pauses. One test
 * covers the full round trip, the other a table of failures sharing one fixture.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/modes.hpp"
#include "social/signin.hpp"
#include "world/fixture.hpp"

namespace cv::test {
namespace {

class WorldTestMode : public WorldTest {
 protected:
  WorldTestMode() {
    world::register_modes();
    // The test clock skips the mode's 2 s pause after hosting; the pause is there for the host to
    // reach the relay, so the skipped pause waits for that instead.
    clock.on_sleep = [this] {
      // Only the 2 s pause waits for the relay; the 1 s pause after stopping passes straight
      // through.
      if (clock.sleeps_ms().back() == std::chrono::seconds(2)) fake.relay_control("w1");
    };
  }
  ~WorldTestMode() override { clear_hidden_modes_for_tests(); }

  void signed_in_player() {
    store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
    fake.add_user("Alex", "u-alex", "secret1");
    write_text(social::social_sessions_path(), Json{{"offline-u-alex", fake.issue_token("Alex")}}.dump());
  }
  std::pair<int, std::string> run() {
    std::ostringstream out, err;
    const auto code = run_hidden_mode({"--world-test"}, out, err);
    // No exit code becomes -1, so an unhandled flag can't pass as 0.
    return {code.value_or(-1), out.str() + err.str()};
  }
};

TEST_F(WorldTestMode, TwoHundredKilobytesComeBackThroughTheRelay) {
  signed_in_player();
  const auto [code, text] = run();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::regex_match(text, std::regex("WORLD RELAY OK: 200 KB round trip in [0-9.]+(s|ms|µs)\n")))
      << text;
  EXPECT_EQ(fake.bodies("POST /worlds"),
            (std::vector<Json>{{{"loader", "fabric"}, {"mc", "1.21.11"}, {"name", "Relay test"}}}));
  EXPECT_FALSE(world::hosted_world_state());
  // Polled, since the DELETE may be recorded after run() has returned.
  EXPECT_TRUE(eventually([&] { return fake.requests("DELETE /worlds/w1").size() == 1; }));
  // The pause after hosting and the one after stopping.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{2, 1}));
}

TEST_F(WorldTestMode, EachFailurePrintsItsLineAndStillEndsWithZero) {
  using Variants = FakeSocial::Variants;
  struct Case {
    const char* what;
    bool signed_in;
    std::function<void(Variants&)> variant;
    std::string line;
  };
  // The no-account case goes first: signed_in_player() writes files that the loop itself doesn't
  // delete.
  const Case cases[] = {
      {"no account", false, [](Variants&) {}, "login failed: Add an account first (bottom left)\n"},
      {"an id that is not a text", true, [](Variants& v) { v.world_id_is_number = true; },
       "host failed: bad reply\n"},
      {"a world the service says is closed", true, [](Variants& v) { v.world_online = false; },
       "join failed: The host doesn't have the world open right now\n"},
      {"a relay that ends the guest's stream early", true, [](Variants& v) { v.relay_cut_after = 1000; },
       "WORLD RELAY FAILED: Ok(Err(early eof))\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so one case's flag doesn't carry into the next.
    Variants v;
    c.variant(v);
    fake.set_variants(v);
    if (c.signed_in) signed_in_player();
    const auto [code, text] = run();
    // Failures also exit with 0, so only the text tells them apart.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, c.line);
    stop_hosting();
    social::reset_social_state_for_tests();
  }
}

}  // namespace
}  // namespace cv::test
