// What the launch and its exit watcher call through the services seam: Discord and OBS, with both
// peers silent, fail within their bounded waits (the callers drop the failures).
#include <gtest/gtest.h>

#include "core/services.hpp"
#include "integrations/commands.hpp"
#include "integrations/discord.hpp"
#include "integrations/obs.hpp"
#include "settings/settings.hpp"
#include "support/peers/fake_obs.hpp"
#include "support/peers/fake_unix.hpp"
#include "support/test_support.hpp"

namespace cv::integrations {
namespace {

using namespace std::chrono_literals;

TEST(LaunchSeam, SilentDiscordAndObsCannotHoldALaunchOrAnExit) {
  test::IsolatedHome home;
  test::TempDir runtime;
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
  test::ScopedEnv tmpdir("TMPDIR", std::nullopt), tmp("TMP", std::nullopt), temp("TEMP", std::nullopt);
  ScopedServices restore([](Services&) {});
  register_services();
  const auto saved_discord = set_discord_timeout(200ms);
  const auto saved_obs = set_obs_limits({.open = 200ms, .message = 200ms});

  // Discord accepts and never answers; OBS completes the WebSocket handshake and never says Hello.
  test::FakeUnixServer discord((runtime / "discord-ipc-0").string(),
                               [](test::PeerConn& c) { c.wait_closed(30s); });
  test::FakeObs obs({.mode = test::FakeObs::Mode::NoHello});
  Settings s = current_settings();
  s.discordAppId = "1234567890123456789";
  s.obsEnabled = true;
  s.obsUrl = obs.url();
  store_settings(s);

  const Services seam = services();
  const auto started = std::chrono::steady_clock::now();
  // The launch: the activity, then the scene and the recording in one exchange.
  EXPECT_THROW(seam.integrations.set_discord_activity(
                   DiscordActivity{"Playing Survival", "Minecraft 1.21.1 · Fabric"}),
               std::exception);
  EXPECT_THROW(seam.integrations.obs_request(
                   {{"SetCurrentProgramScene", {{"sceneName", "Game"}}}, {"StartRecord", Json::object()}}),
               std::exception);
  // The exit watcher: clear the activity (nothing open: no socket), stop the recording.
  EXPECT_NO_THROW(seam.integrations.set_discord_activity(std::nullopt));
  EXPECT_THROW(seam.integrations.obs_request({{"StopRecord", Json::object()}}), std::exception);
  // Three bounded waits of 200 ms each, with room for a loaded machine; unbounded would hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(discord.accepted(), 1);  // the failed set left no connection for the clear
  EXPECT_EQ(obs.connections(), 2);

  // Nothing to ask: no connection at all.
  EXPECT_TRUE(seam.integrations.obs_request({}).empty());
  EXPECT_EQ(obs.connections(), 2);

  set_discord_timeout(saved_discord);
  set_obs_limits(saved_obs);
}

}  // namespace
}  // namespace cv::integrations
