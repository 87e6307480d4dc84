// The instance store: listing, updating, deleting, duplicating, paths and icons.
#include "instances/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/services.hpp"
#include "core/user_paths.hpp"
#include "fixture.hpp"
#include "support/fsync_spy.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace instances;

using StoreTest = InstancesTest;

// Reduces a list to its ids in list order, so one comparison checks both which instances are
// listed and how they are sorted.
std::vector<std::string> ids(const std::vector<Instance>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

TEST_F(StoreTest, ListIsEmptyWithoutAnInstancesFolder) {
  EXPECT_TRUE(scan_instances().empty());
  sfs::create_directories(home.data_dir());
  // A plain file where the folder belongs cannot be listed, and that also counts as no instances
  // rather than an error.
  write_text(root(), "a file where the folder belongs");
  EXPECT_TRUE(scan_instances().empty());
}

TEST_F(StoreTest, ListIsNewestFirstWithTiesInListingOrder) {
  // The last two numbers are the creation time and the last play. "played" leads with its play at
  // 300, and "created" follows with its creation at 200.
  put("played", "Played", 100, 300);
  put("created", "Created", 200, 0);
  for (const char* id : {"tie-a", "tie-b", "tie-c", "tie-d"}) put(id, id, 50, 0);
  // The ties are equal in both times. The order of a directory listing is unspecified, so the
  // expected one is taken from the same folder; the sort must keep it.
  std::vector<std::string> tie_order;
  for (const auto& e : sfs::directory_iterator(root()))
    if (e.path().filename().string().rfind("tie-", 0) == 0) tie_order.push_back(e.path().filename());
  std::vector<std::string> expected = {"played", "created"};
  expected.insert(expected.end(), tie_order.begin(), tie_order.end());
  EXPECT_EQ(ids(scan_instances()), expected);
}

TEST_F(StoreTest, ListSkipsWhatDoesNotLoad) {
  put("good", "Good");
  // One entry of each bad kind follows: a value of the wrong kind, broken JSON, a folder without a
  // record and a plain file. None of them may hide the good instance.
  write_record("typed", R"({"created": "yesterday"})");
  write_record("broken", "{");
  sfs::create_directories(dir("empty-folder"));
  write_text(root() / "stray.txt", "x");
  EXPECT_EQ(ids(scan_instances()), std::vector<std::string>{"good"});
  // The list skips the record silently, but loading it directly still tells which key is at fault.
  EXPECT_NE(error_text([] { load_instance("typed"); }).find("`created`"), std::string::npos);
}

TEST_F(StoreTest, UpdateReplacesTheEditableFieldsOnly) {
  Instance stored = put("x", "Old", 100, 200);
  stored.installedId = "fabric-loader-0.16-1.21.1";
  stored.loaderVersion = "0.16";
  stored.template_ = "pvp";
  stored.playtimeSecs = 50;
  stored.modProfiles = {{"a", {"a.jar"}}};
  save_instance(stored);

  // The edit starts from a blank record, as if the page had sent it. Besides real changes it
  // carries values that must be ignored: play time, creation time, template and installed id.
  Instance edit;
  edit.id = "x";
  edit.name = "New";
  edit.loaderVersion = "0.16";
  edit.ramMb = 3072;
  edit.lightMode = true;
  edit.playtimeSecs = 9999;
  edit.created = 1;
  edit.template_ = "smp";
  edit.installedId = "page-says";
  Instance r = update_instance(edit);
  EXPECT_EQ(r.name, "New");
  EXPECT_EQ(r.ramMb, 3072u);
  EXPECT_TRUE(r.lightMode);
  // The loader version in the edit equals the stored one, so the installed id stays valid and is
  // kept.
  EXPECT_EQ(r.installedId, "fabric-loader-0.16-1.21.1");
  EXPECT_EQ(r.playtimeSecs, 50u);
  EXPECT_EQ(r.created, 100);
  EXPECT_EQ(r.lastPlayed, 200);
  EXPECT_EQ(r.template_, "pvp");
  // The edit holds no profiles, yet the stored one survives: an empty field that is not editable
  // does not erase anything.
  EXPECT_EQ(r.modProfiles.size(), 1u);
  EXPECT_EQ(load_instance("x").name, "New");

  // The installed id names loader 0.16, so moving to 0.17 must clear it. Otherwise the record
  // would point to the old loader.
  edit.loaderVersion = "0.17";
  EXPECT_EQ(update_instance(edit).installedId, "");
  EXPECT_EQ(error_text([] {
              Instance missing;
              missing.id = "missing";
              update_instance(missing);
            }),
            "Instance missing neexistuje");
}

TEST_F(StoreTest, DeleteRemovesTheFolderAndToleratesAMissingOne) {
  put("x", "X");
  write_text(game("x") / "saves" / "w" / "level.dat", "data");
  delete_instance("x");
  EXPECT_FALSE(sfs::exists(dir("x")));
  // Deleting what is already gone succeeds, so a repeated request does no harm.
  EXPECT_NO_THROW(delete_instance("never-was"));
}

TEST_F(StoreTest, DeleteRefusesARunningOrStartingGame) {
  put("x", "X");
  // Round 0 reports the instance as running, round 1 as launching. Each must block the delete by
  // itself.
  for (int launching = 0; launching < 2; ++launching) {
    ScopedServices busy([&](Services& s) {
      auto list = [] { return std::vector<std::string>{"x"}; };
      if (launching)
        s.instances.launching_ids = list;
      else
        s.instances.running_ids = list;
    });
    try {
      delete_instance("x");
      // Reached only if the delete went through; without it the test would pass when nothing is
      // thrown.
      ADD_FAILURE() << "deleted a busy instance";
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(), "Hra této instance běží nebo se spouští. Nejdřív ji zavři.");
    }
    EXPECT_TRUE(sfs::exists(dir("x") / "instance.json"));
  }
}

// A stray id from the page never reaches a recursive delete of the instances or data folder, nor
// of an instance still being built in its staging folder.
TEST_F(StoreTest, DeleteRefusesIdsThatAreNoPlainName) {
  put("x", "X");
  write_text(home.data_dir() / "accounts.json", "{}");
  write_text(root() / ".staging-a1b2c3" / "instance" / "instance.json", "{}");
  // As paths, "" and "." mean the instances folder, ".." the data folder above it, and "x/.."
  // leads back to the instances folder through an instance that exists.
  for (const char* id : {"", ".", "..", "../..", "x/..", ".staging-a1b2c3"}) {
    EXPECT_THROW(delete_instance(id), Error) << id;
  }
  EXPECT_TRUE(sfs::exists(dir("x") / "instance.json"));
  EXPECT_TRUE(sfs::exists(home.data_dir() / "accounts.json"));
  EXPECT_TRUE(sfs::exists(root() / ".staging-a1b2c3" / "instance" / "instance.json"));
}

TEST_F(StoreTest, DeletingALinkedInstanceKeepsTheFolderItNames) {
  TempDir elsewhere;
  write_text(elsewhere / "instance.json", R"({"name": "Kept"})");
  sfs::create_directories(root());
  // The instance folder is only a link, so a delete that follows it would empty a folder outside
  // the instances.
  sfs::create_directory_symlink(elsewhere.path(), dir("linked"));
  EXPECT_EQ(load_instance("linked").name, "Kept");
  delete_instance("linked");
  // `symlink_status` looks at the link itself. A plain `exists` follows it and would also say no
  // for a link left behind with a missing target.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir("linked"))));
  EXPECT_TRUE(sfs::exists(elsewhere / "instance.json"));
}

TEST_F(StoreTest, DuplicateCopiesEverythingUnderANewName) {
  Instance src = put("my-pack", "My pack", 100, 500);
  src.playtimeSecs = 3600;
  src.installedId = "1.21.1";
  src.modProfile = "pvp";
  src.modProfiles = {{"pvp", {"a.jar"}}};
  save_instance(src);
  write_text(game("my-pack") / "mods" / "a.jar", "jar");
  // A larger file several folders deep shows that the copy goes all the way down and keeps the
  // full size.
  write_text(game("my-pack") / "saves" / "World" / "region" / "r.0.0.mca", std::string(100000, 'r'));

  Instance copy = duplicate_instance("my-pack");
  EXPECT_EQ(copy.id, "my-pack--kopie");
  EXPECT_EQ(copy.name, "My pack (kopie)");
  // The copy starts a history of its own: created now, not yet played, no play time. What
  // describes the setup, such as the installed id and the profiles, is taken over.
  EXPECT_EQ(copy.created, clock.now());
  EXPECT_EQ(copy.lastPlayed, 0);
  EXPECT_EQ(copy.playtimeSecs, 0u);
  EXPECT_EQ(copy.installedId, "1.21.1");
  EXPECT_EQ(copy.modProfile, "pvp");
  EXPECT_EQ(copy.modProfiles, src.modProfiles);
  EXPECT_EQ(read_text(game("my-pack--kopie") / "mods" / "a.jar"), "jar");
  EXPECT_EQ(sfs::file_size(game("my-pack--kopie") / "saves" / "World" / "region" / "r.0.0.mca"), 100000u);
  EXPECT_EQ(load_instance("my-pack--kopie").name, "My pack (kopie)");

  // The first copy already holds the id, so the next one gets a number instead of overwriting it.
  EXPECT_EQ(duplicate_instance("my-pack").id, "my-pack--kopie-2");
  // Copying a copy adds the suffix to the name once more.
  EXPECT_EQ(duplicate_instance("my-pack--kopie").name, "My pack (kopie) (kopie)");
}

// A power cut after a duplicate keeps the whole copy or none: it reaches the disk before it appears.
TEST_F(StoreTest, ADuplicateIsSyncedWholeBeforeItAppears) {
  put("src", "Src");
  write_text(game("src") / "mods" / "a.jar", "jar");
  write_text(game("src") / "saves" / "World" / "level.dat", "level");
  // An empty folder has no file that could bring it to disk, so it is part of what is checked.
  sfs::create_directories(game("src") / "screenshots");
  // The spy must exist before the copy starts and needs the path at which the copy will appear.
  const test::FsyncSpy spy(dir("src--kopie"));
  const Instance copy = duplicate_instance("src");
  // If the id were different, the spy would have watched the wrong path, so the test stops here.
  ASSERT_EQ(copy.id, "src--kopie");
  EXPECT_TRUE(spy.tree_synced(dir("src--kopie")));
}

TEST_F(StoreTest, DuplicatedPictureIconIsTheCopysOwn) {
  put("src", "Src");
  TempDir pics;
  const sfs::path picture = pics / "icon.png";
  write_text(picture, "png");
  // Setting an icon refuses a path outside the data folder that was not picked for that purpose.
  note_user_paths(PickPurpose::Icon, {picture.string()});
  set_instance_icon("src", picture.string());
  // With the picture gone, the duplicate can take the icon only from the file kept in the source
  // instance.
  sfs::remove(picture);
  Instance copy = duplicate_instance("src");
  EXPECT_EQ(copy.icon.rfind("img:" + dir("src--kopie").string() + "/icon-", 0), 0u) << copy.icon;
  // Deleting the source proves that the icon of the copy does not point back into it. `substr(4)`
  // below cuts off the "img:" prefix.
  delete_instance("src");
  EXPECT_EQ(read_text(copy.icon.substr(4)), "png");
  // Other icons are kept as the page chose them.
  Instance glyph = put("glyph", "Glyph");
  // This icon names no file, so there is no path to rewrite.
  glyph.icon = "mc:diamond@#22c55e";
  save_instance(glyph);
  EXPECT_EQ(duplicate_instance("glyph").icon, "mc:diamond@#22c55e");
}

TEST_F(StoreTest, AFailedDuplicateLeavesNothingBehind) {
  put("src", "Src");
  write_text(game("src") / "mods" / "a.jar", "jar");
  // The link has no target, so the copy fails partway, with a.jar standing beside it as a file
  // that may already be copied.
  sfs::create_symlink("/nonexistent/target", game("src") / "mods" / "dangling.jar");
  EXPECT_NE(error_text([] { duplicate_instance("src"); }).find("No such file or directory (os error 2)"),
            std::string::npos);
  // Neither the target folder nor a half-made entry in the list may remain.
  EXPECT_FALSE(sfs::exists(dir("src--kopie")));
  EXPECT_EQ(ids(scan_instances()), std::vector<std::string>{"src"});
}

TEST_F(StoreTest, InstancePathStaysInsideTheGameDirectory) {
  put("x", "X");
  // No subfolder and an empty one both mean the game folder itself.
  EXPECT_EQ(instance_path("x", std::nullopt), game("x"));
  EXPECT_EQ(instance_path("x", ""), game("x"));
  EXPECT_EQ(instance_path("x", "config"), game("x") / "config");
  // Asking for a path that does not exist yet creates all its folders, as the directory check
  // below shows.
  EXPECT_EQ(instance_path("x", "shaderpacks/deep/er"), game("x") / "shaderpacks/deep/er");
  EXPECT_TRUE(sfs::is_directory(game("x") / "shaderpacks/deep/er"));

  TempDir outside;
  // A link inside the game folder that leads out of it. Comparing path texts would accept "out",
  // so the links have to be resolved.
  sfs::create_directory_symlink(outside.path(), game("x") / "out");
  // In "a/../../b" the first ".." only cancels "a" and the second leaves the game folder.
  // "out/new" must be refused before the folder is made, which the check for an empty `outside`
  // confirms.
  for (const char* sub : {"..", "../x", "a/../../b", "/etc", "out", "out/new"}) {
    EXPECT_NE(error_text([&] { instance_path("x", std::string(sub)); }).find("Neplatná cesta v instanci"),
              std::string::npos)
        << sub;
  }
  EXPECT_TRUE(sfs::is_empty(outside.path()));
  EXPECT_THROW(instance_path("..", "config"), Error);
}

// Adds a folder of source pictures outside the data folder, so each icon test goes through the
// same steps as a user: pick a file, then set it.
class IconTest : public StoreTest {
 protected:
  void SetUp() override { put("x", "X"); }
  sfs::path picture(const std::string& name, size_t size = 3) {
    const sfs::path p = pics.path() / name;
    write_text(p, std::string(size, 'p'));
    note_user_paths(PickPurpose::Icon, {p.string()});  // picked in the icon dialog
    return p;
  }
  // Lists the stored icon files, so tests can see that a replaced icon was removed and that a
  // refused one left nothing.
  std::vector<std::string> icon_files() {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir("x")))
      if (e.path().filename().string().rfind("icon-", 0) == 0) out.push_back(e.path().filename());
    return out;
  }
  TempDir pics;
};

TEST_F(IconTest, APictureBecomesTheIconAndReplacesTheOldOne) {
  const Instance first = set_instance_icon("x", picture("Photo.JPG").string());
  // The file name holds the time in milliseconds, while the test clock counts whole seconds. The
  // extension is written in lower case, so "Photo.JPG" ends in ".jpg".
  const std::string expected_name = fmt::format("icon-{}.jpg", clock.now() * 1000);
  EXPECT_EQ(first.icon, "img:" + (dir("x") / expected_name).string());
  EXPECT_EQ(load_instance("x").icon, first.icon);
  // Moving on by 1.5 s shows the millisecond part: from second 1000 the names go from icon-1000000
  // to icon-1001500, where `now()` gives 1001 and the 500 is added.
  clock.advance(std::chrono::milliseconds(1500));
  const Instance second = set_instance_icon("x", picture("next.webp").string());
  EXPECT_EQ(icon_files(), std::vector<std::string>{fmt::format("icon-{}.webp", clock.now() * 1000 + 500)});
  EXPECT_EQ(load_instance("x").icon, second.icon);
}

TEST_F(IconTest, OnlyPicturesUpToEightMebibytes) {
  const std::string not_picture = "Ikona musí být obrázek (png, jpg, webp, gif)";
  // ".png" is a bare name without an extension and "trailing." has an empty one, so both count as
  // no picture, just like "noext".
  for (const char* name : {"image.bmp", ".png", "noext", "trailing."})
    EXPECT_EQ(error_text([&] { set_instance_icon("x", picture(name).string()); }), not_picture) << name;
  // The limit is 8388608 bytes. A picture of exactly that size is accepted, and one byte more is
  // refused.
  const size_t limit = 8 * 1024 * 1024;
  EXPECT_EQ(error_text([&] { set_instance_icon("x", picture("big.png", limit + 1).string()); }),
            "Obrázek je moc velký (max 8 MB)");
  EXPECT_NO_THROW(set_instance_icon("x", picture("max.png", limit).string()));
  use_language("en");
  EXPECT_EQ(error_text([&] { set_instance_icon("x", picture("a.tiff").string()); }),
            "The icon must be a picture (png, jpg, webp, gif)");
}

// A copy that fails keeps the icon the instance had.
TEST_F(IconTest, AFailedCopyKeepsTheOldIcon) {
  const Instance before = set_instance_icon("x", picture("a.png").string());
  // The missing file is noted as picked, so it passes the check of the path and fails only when it
  // is copied.
  note_user_paths(PickPurpose::Icon, {(pics.path() / "missing.png").string()});
  EXPECT_EQ(error_text([&] { set_instance_icon("x", (pics.path() / "missing.png").string()); }),
            "No such file or directory (os error 2)");
  // The record and the old file must both survive, so the old icon may go only once the new one is
  // in place.
  EXPECT_EQ(load_instance("x").icon, before.icon);
  EXPECT_TRUE(sfs::exists(before.icon.substr(4)));
  EXPECT_EQ(error_text([&] { set_instance_icon("nope", picture("a.png").string()); }),
            "Instance nope neexistuje");
}

TEST_F(IconTest, OnlyPicturesTheUserHandedOverOrFromTheDataFolder) {
  const Instance before = set_instance_icon("x", picture("mine.png").string());
  TempDir outside;
  write_text(outside / "secret.png", "s");
  // Picked, but as a background or a skin, not as this icon.
  write_text(outside / "wallpaper.png", "w");
  // A pick counts only for its purpose: the same file is noted twice here and still may not become
  // an icon.
  note_user_paths(PickPurpose::Background, {(outside / "wallpaper.png").string()});
  note_user_paths(PickPurpose::Skin, {(outside / "wallpaper.png").string()});
  // The instance's latest screenshot lies in the data folder.
  write_text(game("x") / "screenshots" / "shot.png", "shot");
  // The link lies in the data folder but its target does not, so the place of the real file must
  // decide.
  sfs::create_symlink(outside / "secret.png", game("x") / "screenshots" / "out.png");

  // Besides the plain path there are detours: one through "..", one that starts in the game folder
  // and climbs to the root before going down again, the link, and a relative path. Extra ".."
  // steps at the root stay at the root, so the long climb works at any depth.
  const std::vector<std::string> refused = {
      (outside / "secret.png").string(),
      (outside / "sub" / ".." / "secret.png").string(),
      (game("x") / "../../../../../../../../../../../../../../../.." / outside.path().relative_path() /
       "secret.png")
          .string(),
      (game("x") / "screenshots" / "out.png").string(),
      "secret.png",
  };
  for (const auto& path : refused) {
    EXPECT_EQ(error_text([&] { set_instance_icon("x", path); }),
              "Použít jde jen soubory, které jsi vybral nebo přetáhl: " + path);
  }
  // A file picked for another purpose gets a message of its own, which tells the user to choose it
  // again here.
  const std::string wallpaper = (outside / "wallpaper.png").string();
  EXPECT_EQ(error_text([&] { set_instance_icon("x", wallpaper); }),
            "Tenhle soubor jsi vybral k něčemu jinému, vyber ho znovu tady: " + wallpaper);
  EXPECT_EQ(load_instance("x").icon, before.icon);
  // Still one icon file, so no refused path was copied before it was turned down.
  EXPECT_EQ(icon_files().size(), 1u);

  // A file that really lies in the data folder needs no pick.
  const Instance shot = set_instance_icon("x", (game("x") / "screenshots" / "shot.png").string());
  EXPECT_EQ(read_text(shot.icon.substr(4)), "shot");
  use_language("en");
  EXPECT_EQ(error_text([&] { set_instance_icon("x", (outside / "secret.png").string()); }),
            "Only files you picked or dropped can be used: " + (outside / "secret.png").string());
  EXPECT_EQ(error_text([&] { set_instance_icon("x", wallpaper); }),
            "This file was chosen for something else; choose it again here: " + wallpaper);
}

TEST_F(StoreTest, InstancesChangedIsABareBroadcast) {
  emit_instances_changed();
  const auto got = events.named("instances-changed");
  ASSERT_EQ(got.size(), 1u);
  // The event carries no data, so a listener has to ask for the list again.
  EXPECT_TRUE(got[0].payload.is_null());
}

}  // namespace
}  // namespace cv::test
