// Reading fabric.mod.json from jars made here, and the version requirement language.
#include "compat/metadata.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"
#include "support/test_support.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

using test::make_zip;

// Checks how version requirements are matched and how fabric.mod.json is read. A table runs
// installed versions against requirement lists, and a smaller test steps through the number reader
// used for wildcards. The parser tests work on JSON text alone, while the jar tests write archives
// into a sandbox and read them back from disk. Input that isn't a usable Fabric mod is expected to
// give an empty result, not an exception.
struct RangeCase {
  std::string installed;
  // Alternatives, of which one match is enough, while the terms inside one string must all hold.
  // An empty list matches nothing, but an empty or blank string matches everything.
  std::vector<std::string> requirements;
  bool holds;
};

// Missing parts count as zero: ~1 takes 1 but not 1.5, just as ~1.20 takes 1.20.4 but not 1.21.0.
// Text without a number reads as 0, so "abc" matches 0 and not 1.0. In ">= 1.2" the lone operator
// holds for both 1.2 and 1.3, and the bare 1.2 then demands an exact match, which rules out 1.3.
TEST(VersionRanges, Table) {
  // Parts after the first wildcard are ignored, so 1.x.9 takes 1.5, and parts that aren't numbers
  // are skipped, so 1.a.5.x takes it too. A star in front of a number is no wildcard: *.1 takes
  // 0.1 but not 1.1. Among pre-releases beta.2 ranks above beta.10, because the byte "2" is
  // greater than "1".
  const std::vector<RangeCase> cases = {
      // Lists and texts.
      {"1.0", {}, false},
      {"1.0", {""}, true},
      {"1.0", {"   "}, true},
      {"1.0", {"<1", ">=1"}, true},
      {"1.0", {"*"}, true},
      // Two terms, both must hold.
      {"1.20.1", {">=1.20 <1.21"}, true},
      {"1.21", {">=1.20 <1.21"}, false},
      {"1.20.1", {">=1.20\t<1.21"}, true},
      {"1.20.1", {">=1.20\u3000<1.21"}, true},
      // Wildcards.
      {"1.20.4", {"1.20.x"}, true},
      {"1.20", {"1.20.x"}, true},
      {"1.2", {"1.20.x"}, false},
      {"1.0-beta", {"1.x"}, true},
      {"7.3.1", {"x.x"}, true},
      {"2.0", {"1.X"}, false},
      {"1.5.2", {"1.*"}, true},
      {"1.5", {"1.+5.x"}, true},
      {"1.5", {"1.a.5.x"}, true},
      {"1.5", {"1.x.9"}, true},
      {"0.1", {"*.1"}, true},
      {"1.1", {"*.1"}, false},
      // Tilde and caret.
      {"1.20.4", {"~1.20"}, true},
      {"1.21.0", {"~1.20"}, false},
      {"1", {"~1"}, true},
      {"1.5", {"~1"}, false},
      {"1-beta", {"~1"}, false},
      {"1.9", {"^1.2"}, true},
      {"2.0", {"^1.2"}, false},
      {"1.1", {"^1.2"}, false},
      // Comparison operators.
      {"1.0", {">=1"}, true},
      {"1.0-rc1", {"<1.0"}, true},
      {"1.0", {"<=1.0.0"}, true},
      {"1.0.1", {">1.0"}, true},
      {"1.0", {"=1.0.0"}, true},
      {"1.0-rc1", {"=1.0"}, false},
      {"0.0", {"==1.0"}, true},
      {"1.0", {"==1.0"}, false},
      // Exact.
      {"1.0.0", {"1.0"}, true},
      {"v1.0+build7", {"1.0"}, true},
      {"1.0", {"v1.0+build7"}, true},
      {"1.0.0-rc1", {"1.0"}, false},
      {"1.0-rc1", {"1.0-rc1"}, true},
      {"1.0", {"abc"}, false},
      {"0", {"abc"}, true},
      // An operator written apart from its version is two terms.
      {"1.2", {">= 1.2"}, true},
      {"1.3", {">= 1.2"}, false},
      // Pre-releases compare byte-wise after equal numbers.
      {"1.0-beta.2", {">1.0-beta.10"}, true},
      {"1.0-rc", {"<1.0-rc1"}, true},
  };
  for (const RangeCase& c : cases) {
    std::string reqs;
    // Brackets keep empty and blank requirements visible in the failure message.
    for (const auto& r : c.requirements) reqs += "[" + r + "]";
    EXPECT_EQ(version_matches_any(c.installed, c.requirements), c.holds) << c.installed << " vs " << reqs;
  }
}

// "+20" reads as 20, "big" is skipped and "x" ends the sequence, so the 7 is never returned.
// Asking again after the end still gives nothing.
TEST(VersionRanges, WildcardNumbersStopAtTheFirstWildcard) {
  WildcardNumbers n("1.+20.big.x.7");
  EXPECT_EQ(n.next_version_number(), std::optional<uint64_t>(1));
  EXPECT_EQ(n.next_version_number(), std::optional<uint64_t>(20));
  EXPECT_EQ(n.next_version_number(), std::nullopt);
  EXPECT_EQ(n.next_version_number(), std::nullopt);
  // Twenty nines exceed what 64 bits can hold; the part is skipped like one that isn't a number,
  // and 3 comes first.
  WildcardNumbers big("99999999999999999999.3.x");
  EXPECT_EQ(big.next_version_number(), std::optional<uint64_t>(3));
}

// Shapes taken from real mods: an icon and entrypoints the reader ignores, dependencies with
// several ranges, a raw line break and tab inside the description.
const char* kRealShaped = R"({
  "schemaVersion": 1,
  "id": "examplemod",
  "version": "2.1.0+1.21",
  "name": "Example Mod",
  "description": "Line one
	line two",
  "authors": ["someone"],
  "environment": "*",
  "entrypoints": {"main": ["net.example.Mod"]},
  "provides": ["example", "ex-api", 3],
  "depends": {"fabricloader": ">=0.15.0", "minecraft": "~1.21", "fabric-api": "*",
              "b": ">=1", "a": ["<2", 5], "c": null, "owo-lib": []},
  "breaks": {"optifabric": "*", "sodium": "<0.5.0"}
})";

// Strict JSON forbids a raw line break or tab inside a string, so this passes only while the
// reader tolerates them.
TEST(FabricModJson, RealShapedMetadataWithRawLineBreaks) {
  auto info = parse_fabric_mod_json(kRealShaped);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "examplemod");
  EXPECT_EQ(info->version, "2.1.0+1.21");
  // The number 3 in the list is dropped without rejecting the mod.
  EXPECT_EQ(info->provides, (std::vector<std::string>{"example", "ex-api"}));
  // Dependencies come out sorted by id, not in file order. The 5 in a's list is dropped, c's null
  // becomes "*", and owo-lib's empty list stays empty, which no version satisfies.
  const std::vector<ModDependency> depends = {{"a", {"<2"}},
                                              {"b", {">=1"}},
                                              {"c", {"*"}},
                                              {"fabric-api", {"*"}},
                                              {"fabricloader", {">=0.15.0"}},
                                              {"minecraft", {"~1.21"}},
                                              {"owo-lib", {}}};
  EXPECT_EQ(info->depends, depends);
  EXPECT_EQ(info->breaks, (std::vector<ModDependency>{{"optifabric", {"*"}}, {"sodium", {"<0.5.0"}}}));
}

TEST(FabricModJson, MemberShapes) {
  struct Case {
    const char* json;
    std::optional<std::string> version;  // nothing: not a Fabric mod
  };
  // A missing or non-string version falls back to "0", but a missing or non-string id means no mod
  // at all, as do an array at the root and truncated text. A leading byte order mark is accepted,
  // and of two version members the last wins.
  const std::vector<Case> cases = {
      {R"({"id":"m","version":"1.2"})", "1.2"},
      {R"({"id":"m","version":3})", "0"},
      {R"({"id":"m"})", "0"},
      {R"({"version":"1"})", std::nullopt},
      {R"({"id":7,"version":"1"})", std::nullopt},
      {R"([{"id":"m"}])", std::nullopt},
      {R"({"id":"m",)", std::nullopt},
      {"\xEF\xBB\xBF{\"id\":\"m\",\"version\":\"4\"}", "4"},
      {R"({"id":"m","version":"1","version":"2"})", "2"},
  };
  for (const Case& c : cases) {
    auto info = parse_fabric_mod_json(c.json);
    if (!c.version) {
      EXPECT_FALSE(info) << c.json;
    } else {
      // Must stop the test when it fails, since the next line dereferences the result.
      ASSERT_TRUE(info) << c.json;
      EXPECT_EQ(info->version, *c.version) << c.json;
    }
  }
  // Members of the wrong shape don't reject the mod: a string for provides and an array for
  // depends count as empty, while an object given as a range becomes "*".
  auto odd = parse_fabric_mod_json(R"({"id":"m","provides":"x","depends":["a"],"breaks":{"z":{"v":1}}})");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->provides.empty());
  EXPECT_TRUE(odd->depends.empty());
  EXPECT_EQ(odd->breaks, (std::vector<ModDependency>{{"z", {"*"}}}));
}

class FabricModJar : public test::Sandbox {
 protected:
  std::filesystem::path jar(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto p = home.data_dir() / name;
    std::filesystem::create_directories(p.parent_path());
    // make_zip returns the archive's bytes as a string, so the text writer serves for jars too.
    test::write_text(p, make_zip(entries));
    return p;
  }
};

TEST_F(FabricModJar, ReadsOnlyTheRootFabricEntry) {
  // The metadata comes after a class entry, so it must be found by name and not by position.
  auto fabric =
      read_fabric_mod_json(jar("a.jar", {{"net/a/A.class", "cafe"}, {"fabric.mod.json", kRealShaped}}));
  ASSERT_TRUE(fabric);
  EXPECT_EQ(fabric->id, "examplemod");

  // Quilt-only, Forge-only and nested metadata are not Fabric mods here.
  EXPECT_FALSE(read_fabric_mod_json(
      jar("q.jar", {{"quilt.mod.json", R"({"schema_version":1,"quilt_loader":{"id":"q","version":"1"}})"}})));
  EXPECT_FALSE(read_fabric_mod_json(jar("f.jar", {{"META-INF/mods.toml", "modLoader=\"javafml\"\n"}})));
  // The name matches but the entry lies in a folder; only the path at the archive's root counts.
  EXPECT_FALSE(read_fabric_mod_json(jar("n.jar", {{"sub/fabric.mod.json", R"({"id":"n"})"}})));
  // Invalid UTF-8, a file that is not an archive, a folder and a missing file.
  EXPECT_FALSE(read_fabric_mod_json(jar("u.jar", {{"fabric.mod.json", "{\"id\":\"\xff\"}"}})));
  // The .jar ending alone must not be enough, as the content decides.
  const auto plain = home.data_dir() / "plain.jar";
  test::write_text(plain, "not a zip");
  EXPECT_FALSE(read_fabric_mod_json(plain));
  EXPECT_FALSE(read_fabric_mod_json(home.data_dir()));
  EXPECT_FALSE(read_fabric_mod_json(home.data_dir() / "missing.jar"));
}

}  // namespace
}  // namespace cv::compat
