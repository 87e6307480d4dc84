/*
 * Checks the changes made to a game folder before a launch: default options, the Sodium
 * configuration, recording mode and light mode. Each test works on files in its own temporary
 * folder and compares their exact text afterwards. Recording mode and light mode can be undone, so
 * they keep a backup or a record under .corvane when switched on and use it up when switched off.
 * Most of the tests are about what must survive this: the user's own files, the first backup, and
 * names that could not be restored yet.
 */
#include "launch/options.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

// None of these folders exists at the start; the paths are just computed below the temporary
// folder.
class GameOptions : public ::testing::Test {
 protected:
  stdfs::path game() const { return dir.path() / "minecraft"; }
  stdfs::path options() const { return game() / "options.txt"; }
  stdfs::path backup() const { return game() / ".corvane" / "options.before-recording.txt"; }
  test::TempDir dir;
};

TEST_F(GameOptions, DefaultsFollowTheProcessorTierAndNeverReplaceAFile) {
  struct Case {
    std::optional<unsigned> threads;
    const char* first_lines;
  };
  // The rows sit at the edges of the tiers: 12 threads still belong to the third and 13 is the
  // first of the top one. An unknown thread count is treated like the weakest processor.
  for (const Case& c : {Case{std::nullopt, "renderDistance:8\nsimulationDistance:5\n"},
                        Case{4, "renderDistance:8\nsimulationDistance:5\n"},
                        Case{8, "renderDistance:10\nsimulationDistance:6\n"},
                        Case{12, "renderDistance:12\nsimulationDistance:8\n"},
                        Case{13, "renderDistance:16\nsimulationDistance:10\n"}}) {
    // Each round needs a missing file, because an existing one would be kept. It also means the
    // function has to create the game folder itself.
    stdfs::remove_all(game());
    write_default_options(game(), c.threads);
    EXPECT_EQ(read_text(options()),
              std::string(c.first_lines) +
                  "biomeBlendRadius:1\nentityShadows:false\nparticles:1\nenableVsync:false\n"
                  "maxFps:260\nentityDistanceScaling:0.75\n");
  }
  // Even an empty file counts as the user's and is left empty.
  write_text(options(), "");
  write_default_options(game(), 8);
  EXPECT_EQ(read_text(options()), "");
}

// The jar is recognised by its file name, which must contain both words in any letter case. A
// NeoForge build doesn't count, but a disabled Fabric jar does, so the file is ready if the mod is
// enabled later. An existing configuration is never replaced.
TEST_F(GameOptions, SodiumOptionsOnlyForAFabricSodiumJar) {
  stdfs::create_directories(game() / "mods");
  write_text(game() / "mods" / "sodium-neoforge-0.6.jar", "x");
  write_sodium_options(game(), 16);
  EXPECT_FALSE(stdfs::exists(game() / "config" / "sodium-options.json"));

  write_text(game() / "mods" / "SoDiUm-Fabric-0.6.jar.disabled", "x");
  write_sodium_options(game(), 16);
  EXPECT_EQ(read_text(game() / "config" / "sodium-options.json"),
            "{\n  \"advanced\": {\n    \"use_advanced_staging_buffers\": false\n  },\n  \"performance\": {\n"
            "    \"chunk_builder_threads\": 0\n  }\n}");
  write_text(game() / "config" / "sodium-options.json", "mine");
  write_sodium_options(game(), 2);
  EXPECT_EQ(read_text(game() / "config" / "sodium-options.json"), "mine");
}

// A line is split at its first colon, so the port stays in the value. Setting a key changes its
// first occurrence and leaves a duplicate alone, and a new key goes to the end. Carriage returns
// are dropped on reading, and writing ends every line with a plain newline.
TEST_F(GameOptions, OptionPairsKeepColonsInValuesAndDropLinesWithoutOne) {
  write_text(options(), "lastServer:mc.example.org:25565\r\nno colon here\nkey:a\nkey:b");
  auto pairs = read_option_pairs(options());
  ASSERT_TRUE(pairs);
  set_option_pair(*pairs, "key", "c");
  set_option_pair(*pairs, "new", "1");
  write_option_pairs(options(), *pairs);
  EXPECT_EQ(read_text(options()), "lastServer:mc.example.org:25565\nkey:c\nkey:b\nnew:1\n");
  // A missing file gives an empty list, which differs from the empty result for a file that can't
  // be read as text.
  EXPECT_EQ(read_option_pairs(dir / "missing.txt"), OptionPairs{});
}

// The backup holds just the keys that recording mode changes and that were in the file, here two
// of the four lines. Switching off puts these values back in their old positions and removes the
// keys that recording mode had added.
TEST_F(GameOptions, RecordingModeBacksUpOnceAndRestoresPositions) {
  write_text(options(), "fov:0.5\nfovEffectScale:1.0\nnarrator:2\ngamma:0.8\n");
  apply_recording_mode(true, game());
  EXPECT_EQ(read_text(backup()), "fovEffectScale:1.0\nnarrator:2\n");
  EXPECT_EQ(
      read_text(options()),
      "fov:0.5\nfovEffectScale:0.0\nnarrator:0\ngamma:0.8\nbobView:false\nscreenEffectScale:0.0\n"
      "darknessEffectScale:0.0\ndamageTiltStrength:0.0\nshowAutosaveIndicator:false\ntutorialStep:none\n"
      "onboardAccessibility:false\n");
  // A second recording launch keeps the first backup.
  apply_recording_mode(true, game());
  EXPECT_EQ(read_text(backup()), "fovEffectScale:1.0\nnarrator:2\n");

  apply_recording_mode(false, game());
  EXPECT_EQ(read_text(options()), "fov:0.5\nfovEffectScale:1.0\nnarrator:2\ngamma:0.8\n");
  EXPECT_FALSE(stdfs::exists(backup()));
  // With the backup gone, switching off again must change nothing.
  apply_recording_mode(false, game());
  EXPECT_EQ(read_text(options()), "fov:0.5\nfovEffectScale:1.0\nnarrator:2\ngamma:0.8\n");
}

// The empty backup still carries meaning: recording mode is on and none of its keys existed
// before. Switching off therefore removes all the added lines, which a missing backup would not
// do.
TEST_F(GameOptions, RecordingModeWithNoneOfTheKeysLeavesAnEmptyBackup) {
  write_text(options(), "fov:0.5\n");
  apply_recording_mode(true, game());
  EXPECT_EQ(read_text(backup()), "");
  apply_recording_mode(false, game());
  EXPECT_EQ(read_text(options()), "fov:0.5\n");
}

TEST_F(GameOptions, OptionsThatAreNotUtf8AreLeftUntouched) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
  // of the next part is one. The byte e8 opens a three-byte UTF-8 sequence, so a plain "e" after
  // it makes the text invalid.
  const std::string latin1 =
      "lang:\xe8"
      "esky\nfovEffectScale:1.0\n";
  write_text(options(), latin1);
  apply_recording_mode(true, game());
  EXPECT_EQ(read_text(options()), latin1);
  EXPECT_FALSE(stdfs::exists(backup()));
  EXPECT_FALSE(read_option_pairs(options()));
}

class LightMode : public GameOptions {
 protected:
  void SetUp() override {
    stdfs::create_directories(game() / "mods");
    // Each jar contains its own name, so a test can tell after a rename which copy it is looking
    // at.
    for (const char* jar : {"DistantHorizons-2.3.jar", "lambdynlights.jar", "provider.jar", "sodium.jar"})
      write_text(game() / "mods" / jar, jar);
  }
  // Stands in for the real scan of the instance's mods. The outer key is an id, and the inner pair
  // names the mod that provides it and its jar. Sodium is listed as a mod that light mode must not
  // disable.
  FabricModScan scan = [](const std::string& id) {
    EXPECT_EQ(id, "inst");
    return FabricModIndex{{"distanthorizons", {{"distanthorizons", "DistantHorizons-2.3.jar"}}},
                          {"lambdynlights", {{"lambdynlights", "lambdynlights.jar"}}},
                          // Provides the id without being the mod: left alone.
                          {"continuity", {{"continuity-compat", "provider.jar"}}},
                          {"sodium", {{"sodium", "sodium.jar"}}}};
  };
  stdfs::path record() const { return game() / ".corvane" / "light-mode.json"; }
};

// Switching on renames the jars by adding .disabled and records their original names; switching
// off works through that record. The returned list names the jars actually renamed, so the deleted
// one is missing from it, and the record is still removed because nothing is left to restore.
TEST_F(LightMode, DisablesHeavyModsAndGivesThemBack) {
  auto changed = apply_light_mode("inst", true, game(), scan);
  EXPECT_EQ(changed, (std::vector<std::string>{"DistantHorizons-2.3.jar", "lambdynlights.jar"}));
  EXPECT_TRUE(stdfs::exists(game() / "mods" / "DistantHorizons-2.3.jar.disabled"));
  EXPECT_TRUE(stdfs::exists(game() / "mods" / "provider.jar"));
  EXPECT_EQ(read_text(record()), "[\n  \"DistantHorizons-2.3.jar\",\n  \"lambdynlights.jar\"\n]");

  // The user deleted one disabled jar meanwhile: skipped silently.
  stdfs::remove(game() / "mods" / "lambdynlights.jar.disabled");
  changed = apply_light_mode("inst", false, game(), scan);
  EXPECT_EQ(changed, (std::vector<std::string>{"DistantHorizons-2.3.jar"}));
  EXPECT_TRUE(stdfs::exists(game() / "mods" / "DistantHorizons-2.3.jar"));
  EXPECT_FALSE(stdfs::exists(record()));
}

TEST_F(LightMode, APartialFailureStillRecordsWhatWasDisabled) {
  // The second jar's name is as long as a name may be, so its disabled name cannot exist.
  const std::string longest = std::string(251, 'l') + ".jar";
  // The name has 251 + 4 = 255 characters, the usual limit for a file name; .disabled would make
  // it 264, so this rename fails.
  write_text(game() / "mods" / longest, "l");
  FabricModScan long_scan = [&](const std::string&) {
    return FabricModIndex{{"distanthorizons", {{"distanthorizons", "DistantHorizons-2.3.jar"}}},
                          {"lambdynlights", {{"lambdynlights", longest}}}};
  };
  // The first jar is already renamed when the error comes. Without a record of it, switching off
  // would not know that it has to be given back.
  EXPECT_NE(test::error_text([&] { apply_light_mode("inst", true, game(), long_scan); }), "<no error>");
  EXPECT_EQ(read_text(record()), "[\n  \"DistantHorizons-2.3.jar\"\n]");
  EXPECT_TRUE(stdfs::exists(game() / "mods" / longest));
  apply_light_mode("inst", false, game(), scan);
  EXPECT_TRUE(stdfs::exists(game() / "mods" / "DistantHorizons-2.3.jar"));
}

TEST_F(LightMode, AnotherCopyUnderTheNewNameKeepsBothAndTheLaunchGoesOn) {
  const stdfs::path mods = game() / "mods";
  write_text(mods / "lambdynlights.jar.disabled", "the user's older copy");
  // Switching on passes over the jar whose disabled name is taken and disables the rest.
  EXPECT_EQ(apply_light_mode("inst", true, game(), scan),
            (std::vector<std::string>{"DistantHorizons-2.3.jar"}));
  EXPECT_EQ(read_text(mods / "lambdynlights.jar"), "lambdynlights.jar");
  EXPECT_EQ(read_text(mods / "lambdynlights.jar.disabled"), "the user's older copy");
  EXPECT_EQ(read_text(record()), "[\n  \"DistantHorizons-2.3.jar\"\n]");

  // A copy put back under the recorded name while light mode was on: both stay, and the restore
  // waits in the record until the name is free.
  write_text(mods / "DistantHorizons-2.3.jar", "a newer download");
  EXPECT_TRUE(apply_light_mode("inst", false, game(), scan).empty());
  EXPECT_EQ(read_text(mods / "DistantHorizons-2.3.jar"), "a newer download");
  EXPECT_EQ(read_text(mods / "DistantHorizons-2.3.jar.disabled"), "DistantHorizons-2.3.jar");
  EXPECT_EQ(read_text(record()), "[\n  \"DistantHorizons-2.3.jar\"\n]");
  stdfs::remove(mods / "DistantHorizons-2.3.jar");
  // Switching off can be repeated: the kept record lets this second call finish the restore as
  // soon as the name is free.
  EXPECT_EQ(apply_light_mode("inst", false, game(), scan),
            (std::vector<std::string>{"DistantHorizons-2.3.jar"}));
  EXPECT_EQ(read_text(mods / "DistantHorizons-2.3.jar"), "DistantHorizons-2.3.jar");
  EXPECT_FALSE(stdfs::exists(record()));
}

// From the mods folder, the first entry would lead two levels up to the file written here. It must
// be passed over without stopping the valid entry after it. Sodium is given back although light
// mode doesn't disable it, since restoring goes by the record and not by the scan.
TEST_F(LightMode, RecordNamesMustBePlainFileNames) {
  write_text(dir / "outside.jar.disabled", "x");
  write_text(record(), R"(["../../outside.jar", "sodium.jar"])");
  write_text(game() / "mods" / "sodium.jar.disabled", "x");
  // The plain name has to be free, or the restore would leave both copies as they are.
  stdfs::remove(game() / "mods" / "sodium.jar");
  EXPECT_EQ(apply_light_mode("inst", false, game(), scan), (std::vector<std::string>{"sodium.jar"}));
  EXPECT_TRUE(stdfs::exists(dir / "outside.jar.disabled"));
  // A record that is not a list of texts reads as empty.
  write_text(record(), R"(["a", 1])");
  EXPECT_TRUE(apply_light_mode("inst", false, game(), scan).empty());
  // One number makes the whole list count as empty, so "a" isn't tried either, and the unreadable
  // record stays on disk.
  EXPECT_TRUE(stdfs::exists(record()));
}

}  // namespace
}  // namespace cv::launch
