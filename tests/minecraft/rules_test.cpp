/*
 * Runs tables of literal inputs through three lookups: whether a rules list lets an entry apply,
 * where a Maven coordinate lies on disk, and which key identifies a library. Rows pair an input
 * with its exact result, and the input is streamed into the failure message so that a bad row
 * names itself. The OS and architecture rows expect a 64-bit x86 Linux host.
 */
#include "minecraft/rules.hpp"

#include <gtest/gtest.h>

#include "minecraft/libraries.hpp"
#include "minecraft/versions.hpp"

namespace cv::minecraft {
namespace {

// The last rule that matches decides: allow followed by disallow for linux ends refused, while
// disallow for osx doesn't match and leaves the allow standing. A list starts out refused, so []
// gives false, but null and {} are no list and give true. A matching entry whose action isn't
// exactly "allow" refuses, so {} after an allow turns the result round.
TEST(MatchesRules, Table) {
  struct Case {
    const char* rules;
    bool expected;
  };
  const Case cases[] = {
      {"null", true},
      {"{}", true},
      {"[]", false},
      {R"([{"action":"allow"}])", true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false},
      {R"([{"action":"allow","os":{"name":"linux","version":"^5"}}])", true},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
      {R"([{"action":"allow","os":{"arch":"amd64"}}])", true},
      {R"([{"action":"allow","os":{"arch":"x64"}}])", true},
      {R"([{"action":"allow","os":{"name":"linux","arch":"x86_64"}}])", true},
      {R"([{"action":"allow","os":"linux"}])", true},
      {R"([{"os":{"name":"linux"}}])", false},
      {R"([{"action":"Allow"}])", false},
      {R"([{"action":"allow"},"text"])", false},
      {R"([{"action":"allow"},{}])", false},
      {R"(["text",{"action":"allow"}])", true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
      {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true},
      {R"([{"action":"allow","features":{"is_demo_user":"yes"}}])", true},
      {R"([{"action":"allow","features":{}}])", true},
      {R"([{"action":"allow","features":{"has_custom_resolution":false}}])", false},
  };
  // A flag missing from this map counts as false: is_demo_user asked for as true fails, and asked
  // for as false passes.
  const FeatureFlags flags = {{"has_custom_resolution", true}, {"is_quick_play_multiplayer", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(matches_rules(Json::parse(c.rules), flags), c.expected) << c.rules;
  }
}

TEST(MatchesRules, QuickPlayFlagFollowsTheLaunch) {
  Json rules = Json::parse(R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])");
  EXPECT_FALSE(matches_rules(rules, {{"has_custom_resolution", true}}));
  EXPECT_TRUE(matches_rules(rules, {{"is_quick_play_multiplayer", true}}));
}

// Missing parts become empty text instead of an error: "single" has no artifact or version, which
// gives single///-.jar. An empty classifier still adds its dash, and a fifth part is ignored.
TEST(MavenPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"net.fabricmc:fabric-loader:0.16.9", "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
      {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
      {"a.b:c:1:x:ignored", "a/b/c/1/c-1-x.jar"},
      {"a.b:c:1:@txt", "a/b/c/1/c-1-.txt"},
      {"single", "single///-.jar"},
      {"", "///-.jar"},
  };
  for (const auto& [coordinate, path] : cases) EXPECT_EQ(maven_path(coordinate), path) << coordinate;
}

// The version is dropped but the classifier stays, so a plain jar and its natives have different
// keys. A name that isn't text gives the empty key.
TEST(LibraryKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"org.ow2.asm:asm:9.7"})", "org.ow2.asm:asm"},
      {R"({"name":"org.lwjgl:lwjgl:3.3.3:natives-linux"})", "org.lwjgl:lwjgl:natives-linux"},
      {R"({"name":"a:b:c:d:e"})", "a:b:d"},
      {R"({"name":"a:b"})", "a:b"},
      {R"({"name":7})", ""},
      {R"("not an object")", ""},
  };
  for (const auto& [lib, key] : cases) EXPECT_EQ(library_key(Json::parse(lib)), key) << lib;
}

}  // namespace
}  // namespace cv::minecraft
