// The compatibility check over a mods folder of jars made here.
#include "compat/check.hpp"

#include <gtest/gtest.h>

#include "content/fixture.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

// Each test writes jars into the instance's mods folder and compares the conflicts found there.
class CompatCheck : public test::ContentTest {
 protected:
  // The conflict texts are translated, so the language is fixed before any text is compared.
  void SetUp() override {
    make_instance();
    use_language("en");
  }
  // A mod jar in mods/ whose fabric.mod.json is `json`.
  void mod(const std::string& file, const std::string& json) {
    put("mods/" + file, test::make_zip({{"fabric.mod.json", json}}));
  }
  // Scans anew on every call, so a jar added between two calls counts in the second.
  std::vector<Conflict> conflicts() { return find_mod_conflicts(scan_fabric_mods("inst")); }
};

TEST_F(CompatCheck, BreaksAndDependsInBothLanguages) {
  // b is 1.5: it falls under "<2", and it meets neither ">=2" nor "~1.9", which are alternatives.
  // The entries for minecraft, fabricloader and the absent mod yield no conflict.
  mod("a.jar", R"({"id":"a","version":"1.0","breaks":{"b":"<2"},
                   "depends":{"minecraft":"1.21","fabricloader":">=9","absent":"*","b":[">=2","~1.9"]}})");
  mod("b.jar", R"({"id":"b","version":"1.5"})");
  // The order is part of the check: breaks comes before depends.
  const std::vector<Conflict> want = {
      {"a", "b", "breaks", "a 1.0 doesn't work with b 1.5"},
      {"a", "b", "depends", "a 1.0 needs b >=2 / ~1.9, found 1.5"},
  };
  EXPECT_EQ(conflicts(), want);
  use_language("cs");
  const auto cs = conflicts();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].text, "a 1.0 nejde s b 1.5");
  EXPECT_EQ(cs[1].text, "a 1.0 potřebuje b >=2 / ~1.9, je tam 1.5");
  EXPECT_EQ(dump_compact(conflicts_to_json({want[0]})),
            R"([{"declarer":"a","target":"b","kind":"breaks","text":"a 1.0 doesn't work with b 1.5"}])");
  EXPECT_EQ(dump_compact(conflicts_to_json({})), "[]");
}

TEST_F(CompatCheck, ProvidedIdsStandInForMissingMods) {
  mod("c.jar", R"({"id":"c","version":"3.0","provides":["b"]})");
  mod("a.jar", R"({"id":"a","version":"1","depends":{"b":"<3"}})");
  const auto index = scan_fabric_mods("inst");
  ASSERT_TRUE(index.count("b"));
  EXPECT_EQ(index.at("b").info.id, "c");
  EXPECT_EQ(index.at("b").file, "c.jar");
  // The provided b takes the version of c, and 3.0 isn't below 3. The text names the id that was
  // asked for, not the jar's own.
  EXPECT_EQ(conflicts(), (std::vector<Conflict>{{"a", "b", "depends", "a 1 needs b <3, found 3.0"}}));

  // A real id wins over a provided one, whatever the listing order.
  mod("b.jar", R"({"id":"b","version":"2.0"})");
  // The real b is 2.0, which meets "<3", so the conflict goes as well.
  EXPECT_EQ(scan_fabric_mods("inst").at("b").file, "b.jar");
  EXPECT_TRUE(conflicts().empty());
}

TEST_F(CompatCheck, WhatTheScanLeavesOut) {
  // a breaks every version of b, f and q, so a conflict would show up if one of the files below
  // were indexed. They cover a disabled jar, an upper-case extension, other loaders' metadata, a
  // damaged archive and a folder named like a jar.
  mod("a.jar", R"({"id":"a","version":"1","breaks":{"b":"*","f":"*","q":"*"},"depends":{"e":[]}})");
  mod("b.jar.disabled", R"({"id":"b","version":"1"})");
  mod("B2.JAR", R"({"id":"b","version":"1"})");
  put("mods/f.jar", test::make_zip({{"META-INF/mods.toml", "modLoader=\"javafml\"\n"}}));
  put("mods/q.jar", test::make_zip({{"quilt.mod.json", R"({"quilt_loader":{"id":"q","version":"1"}})"}}));
  put("mods/broken.jar", "not a zip");
  std::filesystem::create_directories(game() / "mods" / "folder.jar");
  EXPECT_TRUE(conflicts().empty());
  // The one entry is a itself.
  EXPECT_EQ(scan_fabric_mods("inst").size(), 1u);

  // A dependency written as an empty list is unmet by every installed version.
  mod("e.jar", R"({"id":"e","version":"5"})");
  // The list of wanted ranges is empty, which leaves the gap before the comma.
  EXPECT_EQ(conflicts(), (std::vector<Conflict>{{"a", "e", "depends", "a 1 needs e , found 5"}}));
}

TEST_F(CompatCheck, MissingFoldersAndUnsafeIdsGiveNothing) {
  EXPECT_TRUE(scan_fabric_mods("inst").empty());
  EXPECT_TRUE(scan_fabric_mods("nope").empty());
  mod("a.jar", R"({"id":"a","version":"1"})");
  // This path leads back to the instance that now holds a.jar, so an empty result means the id
  // itself was turned down.
  EXPECT_TRUE(scan_fabric_mods("../instances/inst").empty());
  EXPECT_TRUE(scan_fabric_mods("").empty());
}

}  // namespace
}  // namespace cv::compat
