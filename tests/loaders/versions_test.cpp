/*
 * Checks how the version lists of Fabric, Quilt, Forge and NeoForge are turned into one ordered
 * list of versions with a stable flag. Each test serves canned answers from the fake services,
 * calls list_loader_versions and compares the result as a short string made by listed. Request
 * counts show when the Forge metadata cache is used and that unknown loaders cause no traffic. The
 * last test takes the same path through the registered loader_versions command.
 */
#include "loaders/versions.hpp"

#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "loaders/commands.hpp"
#include "minecraft/cache.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/loader_fakes.hpp"
#include "support/test_support.hpp"

using namespace cv;
using namespace cv::test;
using cv::loaders::LoaderVersion;

namespace {

// Writes each version followed by a star if it is stable and then a space, so order and flags fit
// one comparison: 0.26.1-beta.1 and a stable 0.26.0 give "0.26.1-beta.1 0.26.0* ". An empty list
// gives an empty string.
std::string listed(const std::vector<LoaderVersion>& list) {
  std::string out;
  for (const auto& v : list) out += v.version + (v.stable ? "*" : "") + " ";
  return out;
}

class LoaderLists : public ::testing::Test {
 protected:
  IsolatedHome home;
  LoaderServices fakes;
};

}  // namespace

TEST_F(LoaderLists, FabricKeepsOrderAndStableFlags) {
  fakes.serve_fabric_list("1.21.4", R"([
    {"loader":{"separator":".","build":1,"maven":"net.fabricmc:fabric-loader:0.16.10","version":"0.16.10","stable":false}},
    {"loader":{"separator":".","build":2,"maven":"net.fabricmc:fabric-loader:0.16.9","version":"0.16.9","stable":true}},
    {"loader":{"separator":".","build":3,"maven":"net.fabricmc:fabric-loader:0.16.8","version":"0.16.8"}},
    {"loader":{"stable":true}},
    {"intermediary":{"version":"1.21.4"}}
  ])");
  // A missing stable flag counts as false. Incomplete entries are kept with an empty version: the
  // one with only stable shows as "* ", the one without a loader as a lone space.
  EXPECT_EQ(listed(loaders::list_loader_versions("fabric", "1.21.4")), "0.16.10 0.16.9* 0.16.8 *  ");
  fakes.serve_fabric_list("9.9", "[]");
  EXPECT_TRUE(loaders::list_loader_versions("fabric", "9.9").empty());
  // An answer that is no array is treated as an empty list, not as an error.
  fakes.serve_fabric_list("9.8", R"({"error":"nope"})");
  EXPECT_TRUE(loaders::list_loader_versions("fabric", "9.8").empty());
}

TEST_F(LoaderLists, QuiltIsStableWithoutAHyphen) {
  fakes.serve_quilt_list("1.20.1", R"([
    {"loader":{"separator":"-","build":9,"maven":"org.quiltmc:quilt-loader:0.26.1-beta.1","version":"0.26.1-beta.1"}},
    {"loader":{"separator":"-","build":8,"maven":"org.quiltmc:quilt-loader:0.26.0","version":"0.26.0"}},
    {"hashed":{"version":"1.20.1"}}
  ])");
  // Quilt's answer has no stable flag, so the version text decides. The entry without a loader has
  // an empty version, which contains no hyphen and so shows as "* ".
  EXPECT_EQ(listed(loaders::list_loader_versions("quilt", "1.20.1")), "0.26.1-beta.1 0.26.0* * ");
}

TEST_F(LoaderLists, ForgeUsesPromotionsAndReversesTheList) {
  fakes.serve_forge_lists(
      R"({"homepage":"https://files.minecraftforge.net/","promos":{"1.20.1-latest":"47.3.0","1.20.1-recommended":"47.2.0","1.7.10-recommended":"10.13.4.1614"}})");
  // Newest first, with the star on the recommended 47.2.0; being the latest does not make 47.3.0
  // stable.
  EXPECT_EQ(listed(loaders::list_loader_versions("forge", "1.20.1")),
            "1.20.1-47.3.0 1.20.1-47.2.0* 1.20.1-46.0.1 ");
  // The promotion says 10.13.4.1614 while the listed version also has the game on both sides, and
  // the two still match.
  EXPECT_EQ(listed(loaders::list_loader_versions("forge", "1.7.10")),
            "1.7.10-10.13.4.1614-1.7.10* 1.7.10-10.13.4.1558-1.7.10 ");
  EXPECT_TRUE(loaders::list_loader_versions("forge", "1.99").empty());
  // Two listings within the hour: one metadata request, promotions every time.
  EXPECT_EQ(fakes.server.count("/net/minecraftforge/forge/maven-metadata.json"), 1u);
  EXPECT_EQ(fakes.server.count("/net/minecraftforge/forge/promotions_slim.json"), 3u);
}

// Promotions only add the stable flags, so a failing request for them costs the stars but not the
// list.
TEST_F(LoaderLists, ForgeWithoutPromotionsHasNothingStable) {
  fakes.serve_forge_lists("");
  fakes.server.serve("GET", "/net/minecraftforge/forge/promotions_slim.json", {500, "down"});
  EXPECT_EQ(listed(loaders::list_loader_versions("forge", "1.20.1")),
            "1.20.1-47.3.0 1.20.1-47.2.0 1.20.1-46.0.1 ");
}

TEST_F(LoaderLists, ForgeMetadataCacheAgesOut) {
  auto now = std::chrono::system_clock::now();
  // The clock reads now through a reference, so moving the variable moves the time for the code
  // under test.
  ScopedClock clock({.wall = [&] { return now; }});
  fakes.serve_forge_lists("{}");
  loaders::list_loader_versions("forge", "1.20.1");
  // Ages count from the cache file's time, which a loaded machine may stamp a second after `now`.
  now = std::chrono::system_clock::now();
  // One second short of an hour the cached metadata still serves; the two seconds added later make
  // 3601, and it is fetched again.
  now += std::chrono::seconds(3599);
  loaders::list_loader_versions("forge", "1.20.1");
  EXPECT_EQ(fakes.server.count("/net/minecraftforge/forge/maven-metadata.json"), 1u);
  now += std::chrono::seconds(2);
  loaders::list_loader_versions("forge", "1.20.1");
  EXPECT_EQ(fakes.server.count("/net/minecraftforge/forge/maven-metadata.json"), 2u);
}

// The game version is turned into a prefix, and the matching versions come out in reverse order,
// stable when they have no hyphen. 1.20.1 matches nothing in this list, which gives an empty
// result and no error.
TEST_F(LoaderLists, NeoForgeSelectsByPrefix) {
  fakes.serve_neoforge_list(
      R"({"isSnapshot":false,"versions":["20.2.3-beta","20.4.80-beta","20.4.237","21.0.0-beta","21.0.10","21.1.1","21.1.77","26.1.0.0-alpha.1+snapshot-1","26.1.0.1-beta"]})");
  const std::pair<const char*, const char*> cases[] = {
      {"1.21", "21.0.10* 21.0.0-beta "},
      {"1.21.1", "21.1.77* 21.1.1* "},
      {"1.20.4", "20.4.237* 20.4.80-beta "},
      {"1.20.1", ""},
      {"26.1", "26.1.0.1-beta 26.1.0.0-alpha.1+snapshot-1 "},
  };
  for (auto [game, want] : cases)
    EXPECT_EQ(listed(loaders::list_loader_versions("neoforge", game)), want) << game;

  // A leading "1." is dropped and a missing patch number becomes 0, while 26.1 stays as it is. The
  // closing dot keeps 21.1. from also matching a version such as 21.10.5.
  EXPECT_EQ(loaders::neoforge_prefix("1.21.1"), "21.1.");
  EXPECT_EQ(loaders::neoforge_prefix("1.21"), "21.0.");
  EXPECT_EQ(loaders::neoforge_prefix("26.1"), "26.1.");
}

TEST_F(LoaderLists, UnknownLoadersAskNobody) {
  for (const char* loader : {"vanilla", "", "Fabric", "liteloader"}) {
    EXPECT_TRUE(loaders::list_loader_versions(loader, "1.21.4").empty()) << loader;
  }
  // Unknown names, including a known one in the wrong case, are turned down before any request.
  EXPECT_EQ(fakes.server.total_requests(), 0u);
}

TEST_F(LoaderLists, ServiceErrorsEndTheListing) {
  fakes.server.serve("GET", "/v2/versions/loader/1.21.4", {500, "boom"});
  try {
    loaders::list_loader_versions("fabric", "1.21.4");
    // Reached only if the call above returns without throwing.
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.text().find("500 Internal Server Error") != std::string::npos) << e.text();
  }
}

TEST_F(LoaderLists, GameVersionStaysOnePathSegment) {
  fakes.serve_fabric_list("1.14 Pre-Release 1", "[]");
  loaders::list_loader_versions("fabric", "1.14 Pre-Release 1");
  // The slashes are escaped, so the text can't lead to another endpoint; the request still goes
  // out, as the second recorded target shows, and ends in an error.
  EXPECT_THROW(loaders::list_loader_versions("fabric", "../../v2/versions/game"), Error);
  auto reqs = fakes.server.requests();
  // Stops the test on a wrong count, because the next lines index into the list.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v2/versions/loader/1.14%20Pre-Release%201");
  EXPECT_EQ(reqs[1].target, "/v2/versions/loader/..%2F..%2Fv2%2Fversions%2Fgame");
}

TEST_F(LoaderLists, CommandAnswersTheListInOrder) {
  fakes.serve_quilt_list("1.20.1",
                         R"([{"loader":{"version":"0.26.1-beta.1"}},{"loader":{"version":"0.26.0"}}])");
  CommandRegistry registry;
  loaders::register_commands(registry);
  const Command* cmd = registry.find("loader_versions");
  // Has to stop the test on failure, since cmd is dereferenced from here on.
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->runs_on, RunsOn::Task);
  auto out = cmd->body(Args("loader_versions", {{"loader", "quilt"}, {"game", "1.20.1"}}), {});
  EXPECT_EQ(dump_compact(out),
            R"([{"version":"0.26.1-beta.1","stable":false},{"version":"0.26.0","stable":true}])");

  EXPECT_THROW(cmd->body(Args("loader_versions", {{"loader", "quilt"}}), {}), ArgError);
  // The call without a game failed on its arguments, so the only request is that of the first
  // call.
  EXPECT_EQ(fakes.server.count("/v3/versions/loader/1.20.1"), 1u);
}
