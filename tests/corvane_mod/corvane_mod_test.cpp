/*
 * Runs install_in_game_mod against a temporary game folder and looks at the files it leaves. The
 * resource folder supplies the jars, a fake install_mods stands in for the download of the API
 * mod, and the settings supply the colour and language written for the game. The cases cover when
 * the mod is copied, when an old copy is removed and when it is left alone.
 */
#include "corvane_mod/corvane_mod.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv::corvane_mod {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(InGameModJar, TableAndLoaderNames) {
  // Several game versions share a jar, so 1.21.9 gets the one named for 1.21.10. The lookup is
  // exact: an unlisted version or a trailing space finds nothing. Quilt uses the jar without a
  // loader suffix.
  EXPECT_EQ(in_game_mod_jar("1.21.9"), "corvane-mod-1.21.10.jar");
  EXPECT_EQ(in_game_mod_jar("26.2.2"), "corvane-mod-26.2.jar");
  EXPECT_FALSE(in_game_mod_jar("1.21.8"));
  EXPECT_FALSE(in_game_mod_jar("1.21.10 "));
  EXPECT_EQ(jar_name("neoforge", "26.2.1"), "corvane-mod-26.2-neoforge.jar");
  EXPECT_EQ(jar_name("forge", "1.21.11"), "corvane-mod-1.21.11-forge.jar");
  EXPECT_EQ(jar_name("quilt", "1.21.11"), "corvane-mod-1.21.11.jar");
}

// Each test gets its own home and folders. `home` is a member, so it is in place before the
// constructor body stores settings.
class InGameMod : public ::testing::Test {
 protected:
  InGameMod() {
    // The jars lie in a "resources" folder below resource_dir, not in resource_dir itself. Only
    // these two exist, which the last test relies on.
    stdfs::create_directories(resources() / "resources");
    write_text(resources() / "resources" / "corvane-mod-1.21.10.jar", "mod for 1.21.10");
    write_text(resources() / "resources" / "corvane-mod-26.2-neoforge.jar", "neoforge mod");
    env.resource_dir = resources();
    // Records each request as "id:slug". With api_available false it writes nothing, like an
    // install that brought no file.
    env.install_mods = [this](const std::string& id, const std::vector<std::string>& slugs) {
      installs.push_back(id + ":" + slugs.at(0));
      if (api_available)
        write_text(mods() / (slugs.at(0) == "qsl" ? "QFAPI-7.0.jar" : "fabric-api-0.1.jar"), "api");
    };
    auto s = current_settings();
    s.accentColor = "#123456";
    s.language = "en";
    store_settings(s);
  }
  stdfs::path resources() const { return dir.path() / "app"; }
  stdfs::path game() const { return dir.path() / "minecraft"; }
  stdfs::path mods() const { return game() / "mods"; }
  stdfs::path installed() const { return mods() / "corvane-mod.jar"; }
  Target target(const std::string& loader, const std::string& version) const {
    return {"inst", loader, version, false, game()};
  }

  test::IsolatedHome home;
  test::TempDir dir;
  Environment env;
  std::vector<std::string> installs;
  bool api_available = true;
};

TEST_F(InGameMod, FabricGetsTheApiModTheJarAndBothFiles) {
  env.bridge = BridgeInfo{41234, "s3cret"};
  install_in_game_mod(target("fabric", "1.21.10"), env);
  // The API mod is requested because the mods folder has none yet.
  EXPECT_EQ(installs, (std::vector<std::string>{"inst:fabric-api"}));
  EXPECT_EQ(read_text(installed()), "mod for 1.21.10");
  EXPECT_EQ(read_text(game() / "config" / "corvanemod-bridge.json"),
            "{\n  \"port\": 41234,\n  \"secret\": \"s3cret\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((game() / "config" / "corvanemod-bridge.json").c_str(), &st), 0);
  // Only the owner may read or write this file, since it holds the bridge secret.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text(game() / "config" / "corvanemod-launcher.json"),
            "{\n  \"accent\": \"#123456\",\n  \"language\": \"en\",\n  \"launcherVersion\": \"0.9.0\",\n"
            "  \"streamer\": false\n}");

  // The next launch with the same jar copies nothing; a changed source replaces the copy.
  installs.clear();
  // A second copy would give the file a new time, so an equal time shows that nothing was written.
  // No API mod is requested either, as fabric-api-0.1.jar is there from the first launch.
  auto before = stdfs::last_write_time(installed());
  install_in_game_mod(target("fabric", "1.21.10"), env);
  EXPECT_TRUE(installs.empty());
  EXPECT_EQ(stdfs::last_write_time(installed()), before);
  write_text(resources() / "resources" / "corvane-mod-1.21.10.jar", "mod for 1.21.10, fixed");
  install_in_game_mod(target("fabric", "1.21.10"), env);
  EXPECT_EQ(read_text(installed()), "mod for 1.21.10, fixed");
}

TEST_F(InGameMod, QuiltApiModCountsUnderItsOtherNames) {
  // The file name alone has to identify the API mod: the content is a dummy.
  write_text(mods() / "QFAPI-x.jar", "api");
  install_in_game_mod(target("quilt", "1.21.10"), env);
  EXPECT_TRUE(installs.empty());
  EXPECT_TRUE(stdfs::exists(installed()));
  EXPECT_FALSE(stdfs::exists(game() / "config" / "corvanemod-bridge.json"));  // no bridge listens
  EXPECT_TRUE(has_api_mod(mods()));
  // A missing mods folder means no API mod, not an error.
  EXPECT_FALSE(has_api_mod(dir / "missing"));
}

TEST_F(InGameMod, NeoForgeTakesItsOwnJarWithoutAnApiMod) {
  install_in_game_mod(target("neoforge", "26.2.1"), env);
  // api_available is true here, so an empty list shows that no request was made, not that one
  // failed.
  EXPECT_TRUE(installs.empty());
  EXPECT_EQ(read_text(installed()), "neoforge mod");
}

TEST_F(InGameMod, WithoutTheApiModAFabricGameLosesTheMod) {
  // The old copy has to go once the API mod cannot be had, even though a matching jar is
  // available.
  write_text(installed(), "old copy");
  api_available = false;
  install_in_game_mod(target("fabric", "1.21.10"), env);
  EXPECT_EQ(installs, (std::vector<std::string>{"inst:fabric-api"}));
  EXPECT_FALSE(stdfs::exists(installed()));
}

TEST_F(InGameMod, InstancesThatMustNotHaveTheModLoseAStaleCopy) {
  auto no_mod = target("fabric", "1.21.10");
  no_mod.no_corvane_mod = true;
  // An unlisted version, a loader without mods and an instance that opted out. Each round writes
  // the stale copy anew because the round before removed it.
  for (const Target& t : {target("fabric", "1.21.8"), target("vanilla", "1.21.10"), no_mod}) {
    write_text(installed(), "stale");
    install_in_game_mod(t, env);
    EXPECT_FALSE(stdfs::exists(installed())) << t.loader << " " << t.mc_version;
    EXPECT_FALSE(stdfs::exists(game() / "config"));
  }
  auto s = current_settings();
  // The launcher-wide switch also wins for a target that gets its jar in an earlier test.
  s.corvaneMod = false;
  store_settings(s);
  write_text(installed(), "stale");
  install_in_game_mod(target("neoforge", "26.2.1"), env);
  EXPECT_FALSE(stdfs::exists(installed()));
}

TEST_F(InGameMod, AJarFoundNowhereLeavesAnEarlierCopy) {
  write_text(installed(), "earlier");
  // 1.21.11 is a listed version, so the mod is wanted, but the fixture has no Forge jar for it. A
  // failed search must not take away a copy that is already there.
  install_in_game_mod(target("forge", "1.21.11"), env);
  EXPECT_EQ(read_text(installed()), "earlier");
  EXPECT_FALSE(stdfs::exists(game() / "config"));
  auto dirs = jar_locations(std::nullopt);
  ASSERT_GE(dirs.size(), 1u);
  EXPECT_EQ(dirs.front(), "/usr/lib/corvane-client/resources");
}

}  // namespace
}  // namespace cv::corvane_mod
