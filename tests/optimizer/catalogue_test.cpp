// Which catalogue mods an instance lacks and can get: one batched project lookup, then every
// version lookup at once, against the fake Modrinth.
#include "optimizer/catalogue.hpp"

#include <gtest/gtest.h>

#include "optimizer/fixture.hpp"

namespace cv::optimizer {
namespace {

// Works out which performance mods an instance could still get, by running the planner against
// projects offered on the fake Modrinth. The tests vary the loader, the jars in the mods folder
// and the content record, then compare the slugs and titles that come back. Several also look at
// the requests the fake received, because how many lookups are made, and with which filters, is
// part of what is checked.
class Catalogue : public test::OptimizerTest {
 protected:
  PerformanceMods plan() { return plan_performance_mods(instances::load_instance("inst")); }
};

TEST_F(Catalogue, SlugAndQueryEncoding) {
  EXPECT_EQ(strip_separators("c2me-fabric_x"), "c2mefabricx");
  // Escapes work on UTF-8 bytes, so "ä" becomes the two escapes %C3%A4.
  EXPECT_EQ(percent_encode(R"(["a b","ä"])"), "%5B%22a%20b%22%2C%22%C3%A4%22%5D");
}

TEST_F(Catalogue, OffersMissingModsThatHaveAVersionForTheGameAndLoader) {
  offer("sodium", "Sodium");
  offer("lithium", "Lithium", true, {"fabric"}, "1.20.1");  // another game version only
  offer("ferrite-core", "FerriteCore", true, {"forge"});    // another loader only
  offer("immediatelyfast", "ImmediatelyFast (Fabric) (Fabric)");
  offer("c2me-fabric", "Concurrent Chunk Management Engine");
  offer("modmenu", "Mod Menu", false);  // no version at all
  // Has no title, so the slug is shown in its place.
  fake.replace_project({{"id", "P-entityculling"}, {"slug", "entityculling"}});
  fake.add_version({.id = "v-ec", .project_id = "P-entityculling"});
  const PerformanceMods got = plan();
  // The order is not the one in which the projects were offered: entityculling comes before
  // c2me-fabric, though it was added last.
  EXPECT_EQ(got.slugs,
            (std::vector<std::string>{"sodium", "immediatelyfast", "entityculling", "c2me-fabric"}));
  // A trailing "(Fabric)" is dropped even when repeated, and C2ME is shown under a short name, not
  // its project title.
  EXPECT_EQ(got.titles, (std::vector<std::string>{"Sodium", "ImmediatelyFast", "entityculling", "C2ME"}));
  // One batched lookup, then one version lookup per candidate, by project id.
  EXPECT_EQ(fake.targets("/v2/projects").size(), 1u);
  // Seven projects exist, so seven are asked about. The three without a fitting version drop out
  // only after their lookup.
  EXPECT_EQ(fake.targets("/v2/project/").size(), 7u);
  EXPECT_EQ(fake.targets("/v2/project/P-sodium/").front(),
            "/v2/project/P-sodium/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D");
}

TEST_F(Catalogue, QuiltAsksForFabricAndQuiltMods) {
  make_instance("inst", "1.21.1", "quilt");
  // The only version is for Quilt, so it is found only if the request names that loader as well as
  // Fabric.
  offer("sodium", "Sodium", true, {"quilt"});
  EXPECT_EQ(plan().slugs, std::vector<std::string>{"sodium"});
  EXPECT_EQ(fake.targets("/v2/project/").front(),
            "/v2/project/P-sodium/"
            "version?loaders=%5B%22fabric%22%2C%22quilt%22%5D&game_versions=%5B%221.21.1%22%5D");
}

TEST_F(Catalogue, PresentModsCountByJarNameOrContentRecord) {
  offer("sodium", "Sodium");
  offer("sodium-extra", "Sodium Extra");
  offer("lithium", "Lithium");
  offer("modernfix", "ModernFix");
  offer("ferrite-core", "FerriteCore");
  put("mods/Sodium-Extra-0.5.jar", "x");        // also counts for "sodium" (a prefix)
  put("mods/ferritecore-7.jar.disabled", "x");  // disabled: not present
  content::TrackedMap record;
  record["mods/gone.jar"] = tracked("P-lithium");  // its file was deleted: still present
  content::save_tracked_content("inst", record);
  // Sodium and Sodium Extra are covered by one jar name and Lithium by its record, which leaves
  // two.
  EXPECT_EQ(plan().slugs, (std::vector<std::string>{"ferrite-core", "modernfix"}));
}

TEST_F(Catalogue, HeavyInstancesSkipFourModsFromFortyOneJars) {
  for (const auto* slug : {"obe", "c2me-fabric", "zfastnoise", "vmp-fabric", "lithium"}) offer(slug, slug);
  // Exactly 40 enabled jars, the most that still gets the full offer. The disabled jar added later
  // does not count, and filler40.jar makes it 41, which leaves only lithium.
  for (int i = 0; i < 40; ++i) put("mods/filler" + std::to_string(i) + ".jar", "x");
  EXPECT_EQ(plan().slugs.size(), 5u);
  put("mods/more.jar.disabled", "x");
  EXPECT_EQ(plan().slugs.size(), 5u);
  put("mods/filler40.jar", "x");
  EXPECT_EQ(plan().slugs, std::vector<std::string>{"lithium"});
}

TEST_F(Catalogue, VanillaAsksNothingAndAnUnreachableServiceOffersNothing) {
  make_instance("inst", "1.21.1", "vanilla");
  EXPECT_TRUE(plan().slugs.empty());
  EXPECT_EQ(fake.server.total_requests(), 0u);
  make_instance("inst", "1.21.1", "fabric");
  offer("sodium", "Sodium");
  // With the server stopped the lookup fails, and the planner must return empty lists and not
  // throw.
  fake.server.stop();
  const PerformanceMods got = plan();
  EXPECT_TRUE(got.slugs.empty());
  EXPECT_TRUE(got.titles.empty());
}

TEST_F(Catalogue, OptimizeInstanceRefusesLoadersWithoutACatalogue) {
  make_instance("inst", "1.21.1", "vanilla");
  try {
    optimize_instance("inst");
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.text(), "Optimization mods need Fabric, Quilt, Forge or NeoForge.");
  }
}

}  // namespace
}  // namespace cv::optimizer
