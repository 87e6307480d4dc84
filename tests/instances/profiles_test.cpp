// Mod profiles over a real mods folder, with the content scan and rename of the content
// subsystem played by a small fake that follows their contract.
#include "instances/profiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/services.hpp"
#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace instances;

// Runs the mod profile functions against real files in the game folder of instance "x". The fake
// scan reports what lies in the folders, the fake switch renames files there, and `renames_left`
// makes a chosen rename fail, so tests can compare the folder with the stored record after each
// call.
class ProfilesTest : public InstancesTest {
 protected:
  ProfilesTest()
      : content_([this](Services& s) {
          s.content.scan_installed = [this](const std::string& id) {
            std::vector<ContentItem> items;
            for (const char* folder : {"mods", "resourcepacks"}) {
              std::vector<std::string> names;
              for (const auto& e : sfs::directory_iterator(game(id) / folder))
                names.push_back(e.path().filename());
              // Sorting fixes the order in which mods are switched. The test of a failed rename
              // depends on it: a.jar comes before b.jar.
              std::sort(names.begin(), names.end());
              // The file name alone carries the state: a mod is enabled when its name does not end
              // in ".disabled".
              for (const auto& n : names)
                items.push_back(
                    {n, folder == std::string("mods") ? "mod" : "resourcepack", !n.ends_with(".disabled")});
            }
            return items;
          };
          s.content.set_enabled = [this](const std::string& id, const std::string& kind,
                                         const std::string& file, bool enabled) {
            // The scan also reports resource packs, so this catches a profile that tries to switch
            // one of them.
            EXPECT_EQ(kind, "mod");
            // The count is compared before it drops. With `renames_left` at 1 the first call
            // passes and leaves 0, and the second throws before it touches a file.
            if (renames_left-- == 0) throw Error("rename failed");
            // The name may come with or without the suffix, so both the old and the new path are
            // built from the bare name.
            const std::string base(mod_base_name(file));
            const sfs::path mods = game(id) / "mods";
            if (enabled)
              sfs::rename(mods / (base + ".disabled"), mods / base);
            else
              sfs::rename(mods / base, mods / (base + ".disabled"));
          };
        }) {}

  void SetUp() override {
    put("x", "X");
    // Two mods start enabled and one disabled. The resource pack is there to prove that profiles
    // leave it alone.
    for (const char* f : {"mods/a.jar", "mods/b.jar", "mods/c.jar.disabled", "resourcepacks/r.zip"})
      write_text(game("x") / f, "");
  }
  std::vector<std::string> mods() {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(game("x") / "mods")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  int renames_left = 1000;

 private:
  ScopedServices content_;
};

using V = std::vector<std::string>;

TEST_F(ProfilesTest, SaveStoresTheEnabledModsAndApplySwitchesToThem) {
  save_mod_profile("x", "pvp");
  Instance r = load_instance("x");
  EXPECT_EQ(r.modProfiles["pvp"], (V{"a.jar", "b.jar"}));
  EXPECT_EQ(r.modProfile, "pvp");

  // The folder is turned against the profile, with c.jar on and b.jar off, and the current profile
  // is cleared. Applying must therefore rename in both directions and write the name again.
  sfs::rename(game("x") / "mods/c.jar.disabled", game("x") / "mods/c.jar");
  sfs::rename(game("x") / "mods/b.jar", game("x") / "mods/b.jar.disabled");
  modify_instance("x", [](Instance& i) { i.modProfile = ""; });
  apply_mod_profile("x", "pvp");
  EXPECT_EQ(mods(), (V{"a.jar", "b.jar", "c.jar.disabled"}));
  EXPECT_EQ(load_instance("x").modProfile, "pvp");
  EXPECT_TRUE(sfs::exists(game("x") / "resourcepacks/r.zip"));

  // Saving again under the name replaces the list.
  sfs::rename(game("x") / "mods/a.jar", game("x") / "mods/a.jar.disabled");
  // At this point a.jar and c.jar are disabled, so b.jar is the whole new list.
  save_mod_profile("x", "pvp");
  EXPECT_EQ(load_instance("x").modProfiles["pvp"], (V{"b.jar"}));
}

TEST_F(ProfilesTest, DisabledNamesInAProfileMeanTheSameMod) {
  // Every repeated suffix is dropped, so the first entry means c.jar, which gets enabled. b.jar is
  // not listed and is switched off.
  modify_instance("x", [](Instance& i) { i.modProfiles["hand"] = {"c.jar.disabled.disabled", "a.jar"}; });
  apply_mod_profile("x", "hand");
  EXPECT_EQ(mods(), (V{"a.jar", "b.jar.disabled", "c.jar"}));
}

TEST_F(ProfilesTest, AnEmptyProfileDisablesEveryModAndUnknownEntriesAreIgnored) {
  modify_instance("x", [](Instance& i) {
    i.modProfiles["none"] = {};
    i.modProfiles["gone"] = {"removed.jar"};
  });
  // The single entry names a file that is not in the folder. It matches nothing, so all three mods
  // go off and no error is raised.
  apply_mod_profile("x", "gone");
  EXPECT_EQ(mods(), (V{"a.jar.disabled", "b.jar.disabled", "c.jar.disabled"}));
  // One mod is switched on again, because otherwise the folder would already look as expected and
  // applying the empty profile would prove nothing.
  sfs::rename(game("x") / "mods/a.jar.disabled", game("x") / "mods/a.jar");
  apply_mod_profile("x", "none");
  EXPECT_EQ(mods(), (V{"a.jar.disabled", "b.jar.disabled", "c.jar.disabled"}));
}

TEST_F(ProfilesTest, AnUnknownProfileChangesNothing) {
  // Messages are in Czech until a test chooses another language.
  EXPECT_EQ(error_text([] { apply_mod_profile("x", "nope"); }), "Profil nope neexistuje");
  use_language("en");
  EXPECT_EQ(error_text([] { apply_mod_profile("x", "nope"); }), "Profile nope doesn't exist");
  EXPECT_EQ(mods(), (V{"a.jar", "b.jar", "c.jar.disabled"}));
  EXPECT_EQ(error_text([] { save_mod_profile("missing", "p"); }), "Instance missing doesn't exist");
}

TEST_F(ProfilesTest, AFailedRenameKeepsEarlierRenamesAndTheOldCurrentProfile) {
  modify_instance("x", [](Instance& i) {
    i.modProfiles["c-only"] = {"c.jar"};
    i.modProfile = "before";
  });
  renames_left = 1;  // a.jar is switched off, b.jar fails
  EXPECT_EQ(error_text([] { apply_mod_profile("x", "c-only"); }), "rename failed");
  EXPECT_EQ(mods(), (V{"a.jar.disabled", "b.jar", "c.jar.disabled"}));
  // The current profile keeps its old name, since the folder does not hold the set that "c-only"
  // describes.
  EXPECT_EQ(load_instance("x").modProfile, "before");
}

TEST_F(ProfilesTest, DeleteTouchesOnlyTheRecord) {
  save_mod_profile("x", "pvp");
  save_mod_profile("x", "other");
  // The second save made "other" the current profile, so deleting "pvp" leaves the current name
  // alone. Deleting "other" below clears it.
  delete_mod_profile("x", "pvp");
  Instance r = load_instance("x");
  EXPECT_EQ(r.modProfile, "other");
  EXPECT_EQ(r.modProfiles.count("pvp"), 0u);
  delete_mod_profile("x", "other");
  EXPECT_EQ(load_instance("x").modProfile, "");
  // Deleting a name that is not stored is no error.
  EXPECT_NO_THROW(delete_mod_profile("x", "never"));
  EXPECT_EQ(mods(), (V{"a.jar", "b.jar", "c.jar.disabled"}));
}

}  // namespace
}  // namespace cv::test
