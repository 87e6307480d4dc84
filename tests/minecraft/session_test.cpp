// The layered fixtures carry a whole install: the fake vendor serves, the test clock takes the
// retry waits, and progress reaches the recorded events under the task's id.
#include <gtest/gtest.h>

#include "minecraft/assets.hpp"
#include "minecraft/layout.hpp"
#include "net/endpoints.hpp"
#include "platform/hash.hpp"
#include "support/sandbox.hpp"

namespace cv::minecraft {
namespace {

class SessionInstall : public test::Session {};

TEST_F(SessionInstall, RetriesWaitOnTheTestClockAndProgressCarriesTheTaskId) {
  EXPECT_EQ(net::endpoint("MC_SERVICES"), identity.url());
  const Json index = vendor.make_index({{"minecraft/a.ogg", "a"}, {"minecraft/b.ogg", "b"}});
  const Json v = vendor.add_version({{"id", "v"}, {"assetIndex", {{"id", "idx"}}}}, index);
  const std::string b = hash::sha1_hex("b");
  vendor.put("/resources/" + b.substr(0, 2) + "/" + b, "not b");  // fails its checksum every time

  const auto before = clock.now();
  EXPECT_THROW(install_assets(v, home.root() / "game", Task("inst-7")), Error);
  EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                       std::chrono::milliseconds(1000)}));
  EXPECT_EQ(clock.now(), before + 1);  // 1.5 s of test time, no real wait
  const auto progress = events.named("progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& e : progress) EXPECT_EQ(e.payload["task"], "inst-7");
}

}  // namespace
}  // namespace cv::minecraft
