#include "system/data_move.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/services.hpp"
#include "platform/error.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

namespace sfs = std::filesystem;

class DataMove : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = home_.data_dir();
    test::write_text(old_ / "settings.json", "{}");
    test::write_text(old_ / "accounts.json", R"({"accounts":[]})");
    test::write_text(old_ / "instances/alpha/instance.json", R"({"id":"alpha"})");
    test::write_text(old_ / "instances/alpha/minecraft/options.txt", "fov:70");
    test::write_text(old_ / "cache/sub/settings.json", "nested");
  }

  std::vector<std::string> names(const sfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void expect_old_intact() {
    EXPECT_EQ(names(old_),
              (std::vector<std::string>{"accounts.json", "cache", "instances", "settings.json"}));
    EXPECT_EQ(test::read_text(old_ / "instances/alpha/minecraft/options.txt"), "fov:70");
    EXPECT_EQ(data_dir(), old_);
  }

  test::IsolatedHome home_;
  sfs::path old_;
};

TEST_F(DataMove, MovesEverythingButSettingsAndSwitchesTheFolder) {
  test::RecordingEvents events;
  const sfs::path dest = home_.root() / "elsewhere/Corvane";
  move_data_dir(dest.string());

  EXPECT_EQ(current_settings().dataDir, dest.string());
  EXPECT_EQ(data_dir(), dest);
  EXPECT_EQ(names(dest), (std::vector<std::string>{"accounts.json", "cache", "instances"}));
  EXPECT_EQ(test::read_text(dest / "instances/alpha/minecraft/options.txt"), "fov:70");
  EXPECT_EQ(test::read_text(dest / "cache/sub/settings.json"), "nested");  // only the top-level file stays
  EXPECT_EQ(names(old_), std::vector<std::string>{"settings.json"});

  const auto progress = events.named("progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(dump_compact(progress[0].payload),
            R"({"task":"move-data","label":"Přesouvám data","done":0,"total":1})");
  EXPECT_EQ(dump_compact(progress[1].payload), R"({"task":"move-data","label":"","done":1,"total":0})");
}

TEST_F(DataMove, DestinationRules) {
  sfs::create_directories(home_.root() / "links");
  sfs::create_directory_symlink(old_, home_.root() / "links/alias");
  struct Case {
    std::string dest;
    bool refused;
  };
  const std::vector<Case> cases = {
      {old_.string(), true},
      {old_.string() + "/", true},
      {(old_ / "instances").string(), true},
      {(old_ / "../CorvaneClient/new").string(), true},
      {(home_.root() / "links/alias").string(), true},      // a link to the old folder
      {(home_.root() / "links/alias/sub").string(), true},  // ...and through it
  };
  for (const auto& c : cases) {
    try {
      move_data_dir(c.dest);
      ADD_FAILURE() << "accepted " << c.dest;
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(), "Nová složka nemůže být uvnitř té staré.") << c.dest;
    }
    expect_old_intact();
  }
}

TEST_F(DataMove, SiblingWithALongerNameIsAccepted) {
  const sfs::path dest = old_.parent_path() / "CorvaneClient2";
  move_data_dir(dest.string());
  EXPECT_EQ(data_dir(), dest);
  EXPECT_TRUE(sfs::exists(dest / "accounts.json"));
}

TEST_F(DataMove, ParentFolderIsAccepted) {
  const sfs::path dest = old_.parent_path();
  move_data_dir(dest.string());
  EXPECT_EQ(data_dir(), dest);
  EXPECT_EQ(test::read_text(dest / "instances/alpha/instance.json"), R"({"id":"alpha"})");
  EXPECT_EQ(names(old_), std::vector<std::string>{"settings.json"});
}

TEST_F(DataMove, EntryThatWouldLandOnTheOldFolderFailsTheMove) {
  // Moving up would copy an entry at the old folder's own relative path onto the old folder.
  const sfs::path parent = old_.parent_path();
  const std::pair<sfs::path, sfs::path> cases[] = {
      {parent, old_.filename()},
      {parent.parent_path(), parent.filename() / old_.filename()},
  };
  for (const auto& [dest, shadow] : cases) {
    test::write_text(old_ / shadow / "accounts.json", "shadow");
    EXPECT_THROW(move_data_dir(dest.string()), Error) << dest;
    EXPECT_EQ(test::read_text(old_ / "accounts.json"), R"({"accounts":[]})") << dest;
    EXPECT_EQ(data_dir(), old_);
    sfs::remove_all(old_ / *shadow.begin());
  }
}

TEST_F(DataMove, FailureMidCopyLosesNothing) {
  test::RecordingEvents events;
  sfs::create_symlink(old_ / "gone", old_ / "instances/alpha/minecraft/dangling");
  const sfs::path dest = home_.root() / "new";
  try {
    move_data_dir(dest.string());
    FAIL() << "expected the copy to fail";
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("dangling"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("(os error 2)"), std::string::npos) << e.text();
  }
  expect_old_intact();
  EXPECT_EQ(dump_compact(events.named("progress").back().payload),
            R"({"task":"move-data","label":"","done":1,"total":0})");
}

TEST_F(DataMove, NothingAlreadyInTheNewFolderIsReplaced) {
  struct Case {
    std::string theirs;  // a file already in the new folder
    std::string clash;   // the entry the refusal names
  };
  const std::vector<Case> cases = {
      {"accounts.json", "accounts.json"},
      {"instances/alpha/minecraft/options.txt", "instances/alpha/minecraft/options.txt"},
      {"cache", "cache"},  // a file where the old folder has a folder
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const sfs::path dest = home_.root() / ("taken" + std::to_string(i));
    test::write_text(dest / c.theirs, "theirs");
    try {
      move_data_dir(dest.string());
      ADD_FAILURE() << "accepted " << c.theirs;
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(),
                "V nové složce už je „" + c.clash + "“, nic se nepřesunulo. Vyber prázdnou složku.");
    }
    EXPECT_EQ(test::read_text(dest / c.theirs), "theirs");
    EXPECT_EQ(names(dest),
              std::vector<std::string>{sfs::path(c.theirs).begin()->string()});  // nothing copied
    expect_old_intact();
  }

  // Folders of the same name are filled in, and a "settings.json" there is not in the way: moving
  // back to a folder that a move left behind works.
  const sfs::path back = home_.root() / "back";
  test::write_text(back / "settings.json", "kept");
  test::write_text(back / "instances/beta/instance.json", R"({"id":"beta"})");
  move_data_dir(back.string());
  EXPECT_EQ(data_dir(), back);
  EXPECT_EQ(test::read_text(back / "settings.json"), "kept");
  EXPECT_EQ(names(back / "instances"), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(DataMove, CopiedFoldersAreNoMoreOpenThanTheirSources) {
  auto mode = [](const sfs::path& p) {
    return fmt::format("{:o}", int(sfs::status(p).permissions() & sfs::perms::mask));
  };
  struct Case {
    const char* dest;
    bool exists;  // the user picked a folder that is already there, open to all
  } cases[] = {{"new/Corvane", false}, {"picked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    const sfs::path from = data_dir();
    sfs::permissions(from, sfs::perms(0700));
    sfs::permissions(from / "instances", sfs::perms(0750));
    sfs::permissions(from / "cache", sfs::perms(0755));
    sfs::permissions(from / "accounts.json", sfs::perms(0600));
    const sfs::path dest = home_.root() / c.dest;
    if (c.exists) {
      sfs::create_directories(dest);
      sfs::permissions(dest, sfs::perms(0755));
    }
    move_data_dir(dest.string());
    EXPECT_EQ(mode(dest), "700");
    EXPECT_EQ(mode(dest / "instances"), "750");
    EXPECT_EQ(mode(dest / "cache"), "755");
    EXPECT_EQ(mode(dest / "accounts.json"), "600");
  }
}

TEST_F(DataMove, PictureIconsFollowTheMove) {
  const std::string old_icon = "img:" + (old_ / "instances/alpha/icon-1.png").string();
  test::write_text(old_ / "instances/alpha/icon-1.png", "png");
  test::write_text(old_ / "instances/alpha/instance.json",
                   R"({"id":"alpha","name":"Alpha","icon":")" + old_icon + R"("})");
  const std::string elsewhere = R"({"icon":"img:/pictures/p.png","id":"beta"})";
  test::write_text(old_ / "instances/beta/instance.json", elsewhere);

  const sfs::path dest = home_.root() / "moved";
  move_data_dir(dest.string());
  const Json alpha = parse_json(test::read_text(dest / "instances/alpha/instance.json"));
  EXPECT_EQ(alpha["icon"], "img:" + (dest / "instances/alpha/icon-1.png").string());
  EXPECT_EQ(alpha["name"], "Alpha");
  EXPECT_EQ(test::read_text(dest / "instances/alpha/icon-1.png"), "png");
  EXPECT_EQ(test::read_text(dest / "instances/beta/instance.json"), elsewhere);
}

TEST_F(DataMove, DestinationThroughAFileFails) {
  test::write_text(home_.root() / "plain-file", "x");
  EXPECT_THROW(move_data_dir((home_.root() / "plain-file/sub").string()), Error);
  expect_old_intact();
}

TEST_F(DataMove, OnlySettingsOrNoOldFolder) {
  sfs::remove_all(old_ / "accounts.json");
  sfs::remove_all(old_ / "instances");
  sfs::remove_all(old_ / "cache");
  const sfs::path dest = home_.root() / "only-settings";
  move_data_dir(dest.string());
  EXPECT_FALSE(sfs::exists(dest));
  EXPECT_EQ(data_dir(), dest);

  sfs::remove_all(dest);
  test::RecordingEvents events;
  move_data_dir((home_.root() / "third").string());  // the old folder does not exist at all
  EXPECT_EQ(data_dir(), home_.root() / "third");
  EXPECT_EQ(events.named("progress").size(), 1u);  // only the clearing message
}

TEST_F(DataMove, RefusedWhileAGameRuns) {
  ScopedServices running(
      [](Services& s) { s.instances.running_ids = [] { return std::vector<std::string>{"alpha"}; }; });
  try {
    move_data_dir((home_.root() / "new").string());
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.text(), "Nejdřív zavři hru.");
  }
  Settings s = current_settings();
  s.language = "en";
  store_settings(s);
  try {
    move_data_dir((home_.root() / "new").string());
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.text(), "Close the game first.");
  }
  expect_old_intact();
}

TEST_F(DataMove, WaitsForWritersAtWorkAndRefusesNewOnesUntilItEnds) {
  // A writer that began before the move finishes its file first; it lands in the new folder.
  std::optional<DataFolderUse> writer;
  writer.emplace();
  std::vector<size_t> seen;
  set_data_folder_wait_hook_for_tests([&](size_t uses) {
    seen.push_back(uses);
    test::write_text(writer->dir() / "skins/late.png", "png");
    writer.reset();
  });
  const sfs::path dest = home_.root() / "moved";
  move_data_dir(dest.string());
  set_data_folder_wait_hook_for_tests(nullptr);
  EXPECT_EQ(seen, std::vector<size_t>{1});
  EXPECT_EQ(test::read_text(dest / "skins/late.png"), "png");
  EXPECT_EQ(names(old_), std::vector<std::string>{"settings.json"});

  // While a move holds the folder, a writer is refused and a cache skips its write.
  {
    const DataFolderMove moving;
    EXPECT_TRUE(data_folder_moving());
    EXPECT_EQ(test::error_text([] { DataFolderUse use; }),
              "Složka s daty se právě přesouvá, zkus to znovu, až přesun skončí.");
    const DataFolderUse cache(std::nothrow);
    EXPECT_FALSE(cache.held());
  }
  EXPECT_FALSE(data_folder_moving());
  const DataFolderUse after;
  EXPECT_EQ(after.dir(), dest);
}

}  // namespace
}  // namespace cv::system
