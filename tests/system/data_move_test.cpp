#include "system/data_move.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "core/services.hpp"
#include "core/user_paths.hpp"
#include "instances/create.hpp"
#include "instances/files_lock.hpp"
#include "platform/error.hpp"
#include "platform/paths.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"
#include "support/fsync_spy.hpp"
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
    // The user picked their home folder in the data-move dialog; the page sends a name inside it.
    pick(home_.root());
  }
  void TearDown() override { forget_user_paths(); }
  static void pick(const sfs::path& folder) { note_user_paths(PickPurpose::DataFolder, {folder.string()}); }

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
  pick(home_.root() / "elsewhere");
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
  pick(old_.parent_path());
  const sfs::path dest = old_.parent_path() / "CorvaneClient2";
  move_data_dir(dest.string());
  EXPECT_EQ(data_dir(), dest);
  EXPECT_TRUE(sfs::exists(dest / "accounts.json"));
}

// The data folder is served to the page and its files count as the launcher's own: it moves only
// where the user chose in the data-move folder dialog, and never into a folder that already holds
// the user's other files.
TEST_F(DataMove, OnlyToANewOrEmptyFolderTheUserChoseForTheData) {
  forget_user_paths();
  const sfs::path home = home_.root();
  test::write_text(home / "Pictures/private.png", "png");
  test::write_text(home / "plain-file", "x");
  sfs::create_directories(home / "chosen/empty");
  sfs::create_directories(home / "links");
  sfs::create_directory_symlink(home / "Pictures", home / "links/to-pictures");
  // Links inside a pick whose ".." leads out of it.
  sfs::create_directories(home / "elsewhere/inner");
  sfs::create_directories(home / "Documents");
  sfs::create_directories(home / "Picked");
  sfs::create_directory_symlink(home / "elsewhere/inner", home / "Picked/h");
  sfs::create_directory_symlink(home / "Documents", home / "Picked/docs");
  // Links directly inside a pick, to an empty folder elsewhere and to nothing.
  sfs::create_directories(home / "outside/empty");
  sfs::create_directory_symlink(home / "outside/empty", home / "Picked/e");
  sfs::create_directory_symlink(home / "outside/none", home / "Picked/dangling");
  pick(home / "Picked");
  pick(home / "chosen");
  pick(home / "links");
  pick(home / "plain-file");
  pick(old_.parent_path());  // it holds the data folder itself
  note_user_paths(PickPurpose::ClipsFolder, {(home / "clips-pick").string()});
  note_user_paths(PickPurpose::Upload, {(home / "sent").string()});
  const auto not_chosen = [](const sfs::path& p) {
    return "Data jde přesunout jen do složky vybrané v dialogu: " + p.string();
  };
  const auto holds = [](const std::string& name) {
    return "V nové složce už je „" + name + "“, nic se nepřesunulo. Vyber prázdnou složku.";
  };
  const auto link = [](const sfs::path& p) {
    return "„" + p.string() + "“ je odkaz, ne složka. Vyber složku samotnou.";
  };
  const sfs::path cases_not_chosen[] = {
      home,  // never picked
      home / "Pictures",
      home / "chosen/empty/deeper",  // two levels below a pick
      home / "chosen/../Pictures",
      home / "Picked/h/../Outside",  // home/elsewhere/Outside once the kernel resolves it
      home / "Picked/docs/../Escaped",
      home / "clips-pick",  // picked, but for another purpose
      home / "clips-pick/CorvaneClient",
      home / "sent/CorvaneClient",
      "CorvaneClient",
  };
  struct Case {
    sfs::path dest;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {home / "chosen", holds("empty")},  // picked, but it holds the user's folders
      {home / "links/to-pictures", link(home / "links/to-pictures")},
      {home / "Picked/e", link(home / "Picked/e")},
      {home / "Picked//e/", link(home / "Picked/e")},
      {home / "Picked/dangling", link(home / "Picked/dangling")},
      {home / "Picked/./dangling", link(home / "Picked/dangling")},
      {old_.parent_path(), holds(old_.filename().string())},
      {home / "plain-file", "„" + (home / "plain-file").string() + "“ není složka."},
  };
  for (const auto& p : cases_not_chosen) cases.push_back({p, not_chosen(p)});
  for (const auto& c : cases) {
    try {
      move_data_dir(c.dest.string());
      ADD_FAILURE() << "accepted " << c.dest;
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(), c.refusal) << c.dest;
    }
    expect_old_intact();
  }
  EXPECT_EQ(test::read_text(home / "Pictures/private.png"), "png");
  EXPECT_TRUE(sfs::is_empty(home / "chosen/empty"));
  EXPECT_FALSE(sfs::exists(home / "elsewhere/Outside"));
  EXPECT_FALSE(sfs::exists(home / "Escaped"));
  EXPECT_TRUE(sfs::is_empty(home / "outside/empty"));
  EXPECT_FALSE(sfs::exists(home / "outside/none"));
  {
    Settings s = current_settings();
    s.language = "en";
    store_settings(s);
  }
  const auto refusal = [](const std::string& dest) {
    try {
      move_data_dir(dest);
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(refusal(home.string()),
            "The data can only be moved to a folder chosen in the folder dialog: " + home.string());
  EXPECT_EQ(refusal((home / "chosen").string()),
            "The new folder already holds “empty”, so nothing was moved. Pick an empty folder.");

  // The picked folder itself when empty, and a new name inside a pick (with a trailing slash),
  // are taken.
  move_data_dir((home / "chosen/empty").string());
  EXPECT_EQ(data_dir(), home / "chosen/empty");
  EXPECT_EQ(test::read_text(home / "chosen/empty/accounts.json"), R"({"accounts":[]})");
  move_data_dir((home / "chosen/CorvaneClient/").string());
  EXPECT_EQ(test::read_text(home / "chosen/CorvaneClient/accounts.json"), R"({"accounts":[]})");
}

// Whatever another program puts at the new name between the look at it and the copy, the data goes
// only into the folder the move looked at or made, and the move ends with the setting naming that
// folder or not at all: a link put there is never followed.
TEST_F(DataMove, ALinkPutAtTheNewNameAfterItsLookIsNeverFollowed) {
  const sfs::path home = home_.root();
  sfs::create_directories(home / "outside/empty");
  pick(home / "Picked");
  struct Case {
    std::string name;
    bool there;  // an empty folder stands at the name when the move looks
    std::string refusal;
  };
  const auto shown = [&](const std::string& name) { return (home / "Picked" / name).string(); };
  const Case cases[] = {
      {"NewR0", true, "„" + shown("NewR0") + "“ se během přesunu změnila, data zůstala ve staré složce."},
      {"NewR1", false, "„" + shown("NewR1") + "“ je odkaz, ne složka. Vyber složku samotnou."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sfs::path dest = home / "Picked" / c.name;
    if (c.there) sfs::create_directories(dest);
    const test::ScopedTestStep racer("data-move-looked", [&](std::string_view) {
      if (c.there) sfs::rename(dest, home / "Picked" / (c.name + ".real"));
      sfs::create_directory_symlink(home / "outside/empty", dest);
    });
    if (!racer.held()) GTEST_SKIP() << "needs a build with the test seam";
    try {
      move_data_dir(dest.string());
      ADD_FAILURE() << "moved through the link";
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(), c.refusal);
    }
    EXPECT_TRUE(sfs::is_empty(home / "outside/empty"));
    expect_old_intact();
  }
}

// The copy reaches the disk whole before the setting names it (and the old folder is emptied).
TEST_F(DataMove, TheCopyIsSyncedBeforeTheSettingNamesIt) {
  const sfs::path dest = home_.root() / "moved";
  const test::FsyncSpy spy(settings_path(), dest);
  move_data_dir(dest.string());
  EXPECT_EQ(data_dir(), dest);
  EXPECT_TRUE(spy.tree_synced(dest));
}

TEST_F(DataMove, TheDestinationIsStoredInItsNormalForm) {
  const std::string home = home_.root().string();
  pick(home_.root() / "Picked");
  pick(home_.root() / "Fresh");
  sfs::create_directories(home_.root() / "Picked/real");  // a real, empty folder is taken
  struct Case {
    std::string typed;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {home + "/Picked///NewC//", home + "/Picked/NewC"},
      {home + "/Picked/./NewD/.", home + "/Picked/NewD"},
      {"/" + home + "//Picked/NewE", home + "/Picked/NewE"},
      {home + "/Picked/real/", home + "/Picked/real"},
      {home + "/Fresh//", home + "/Fresh"},  // the picked folder itself
  };
  for (const auto& c : cases) {
    move_data_dir(c.typed);
    EXPECT_EQ(current_settings().dataDir, c.stored) << c.typed;
    EXPECT_EQ(test::read_text(sfs::path(c.stored) / "accounts.json"), R"({"accounts":[]})") << c.typed;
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
      {"instances/alpha/minecraft/options.txt", "instances"},
      {"cache", "cache"},          // a file where the old folder has a folder
      {"notes.txt", "notes.txt"},  // nothing of the same name: the folder holds the user's own files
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

  // A "settings.json" there is not in the way: moving back to a folder that a move left behind
  // works.
  const sfs::path back = home_.root() / "back";
  test::write_text(back / "settings.json", "kept");
  move_data_dir(back.string());
  EXPECT_EQ(data_dir(), back);
  EXPECT_EQ(test::read_text(back / "settings.json"), "kept");
  EXPECT_EQ(names(back), (std::vector<std::string>{"accounts.json", "cache", "instances", "settings.json"}));
  EXPECT_EQ(names(old_), std::vector<std::string>{"settings.json"});
  pick(old_.parent_path());
  move_data_dir(old_.string());
  EXPECT_EQ(data_dir(), old_);
  EXPECT_EQ(test::read_text(old_ / "instances/alpha/instance.json"), R"({"id":"alpha"})");
}

TEST_F(DataMove, CopiedFoldersAreNoMoreOpenThanTheirSources) {
  auto mode = [](const sfs::path& p) {
    return fmt::format("{:o}", int(sfs::status(p).permissions() & sfs::perms::mask));
  };
  struct Case {
    const char* dest;
    bool exists;  // the user picked a folder that is already there, open to all
  } cases[] = {{"new/Corvane", false}, {"picked", true}};
  pick(home_.root() / "new");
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
  pick(home_.root() / "plain-file");
  EXPECT_THROW(move_data_dir((home_.root() / "plain-file/sub").string()), Error);
  expect_old_intact();
}

// The running web view keeps its storage (the page's local storage) in the default data folder:
// the move leaves it there, neither copied nor removed, and the data can come back beside it.
TEST_F(DataMove, TheWebViewsStorageStaysWhereTheWebViewUsesIt) {
  ASSERT_EQ(paths::webview_dir(), old_ / "webview");
  test::write_text(old_ / "webview/data/localstorage/app.localstorage", "cv.theme");
  pick(home_.root());
  const sfs::path dest = home_.root() / "moved";
  move_data_dir(dest.string());
  EXPECT_EQ(names(dest), (std::vector<std::string>{"accounts.json", "cache", "instances"}));
  EXPECT_EQ(names(old_), (std::vector<std::string>{"settings.json", "webview"}));
  EXPECT_EQ(test::read_text(old_ / "webview/data/localstorage/app.localstorage"), "cv.theme");

  pick(old_.parent_path());
  move_data_dir(old_.string());  // back into the folder that holds only what a move leaves
  EXPECT_EQ(data_dir(), old_);
  EXPECT_EQ(names(old_),
            (std::vector<std::string>{"accounts.json", "cache", "instances", "settings.json", "webview"}));
  EXPECT_EQ(test::read_text(old_ / "webview/data/localstorage/app.localstorage"), "cv.theme");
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

// The move changes every instance's files: it is refused while a job holds an instance's files,
// saying which instance, or makes a new one; and while it runs no such job begins, saying why.
TEST_F(DataMove, NeverRunsBesideAJobOnAnInstance) {
  test::write_text(old_ / "instances/alpha/instance.json", R"({"id":"alpha","name":"Alpha"})");
  const sfs::path dest = home_.root() / "moved";
  const auto refusal = [&] {
    try {
      move_data_dir(dest.string());
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<moved>");
  };
  {
    const instances::FilesLock held = instances::lock_instance_files("alpha");
    EXPECT_EQ(refusal(), "Na instanci „Alpha“ právě běží práce se soubory. Přesuň data, až skončí.");
  }
  {
    instances::Instance fresh;
    fresh.name = "Imported";
    const instances::NewInstance staged(fresh);  // a pack being imported
    EXPECT_EQ(refusal(),
              "Právě se pracuje s instancemi (třeba import nebo nová instance). Přesuň data, až to skončí.");
  }
  expect_old_intact();

  // Once the move has looked at its destination, a job on an instance is refused, saying why.
  std::vector<std::string> refused;
  const test::ScopedTestStep during("data-move-looked", [&](std::string_view) {
    refused.push_back(test::error_text([] { (void)instances::lock_instance_files("alpha"); }));
    refused.push_back(std::async(std::launch::async, [] {
                        return test::error_text([] { (void)instances::begin_files_change("alpha"); });
                      }).get());
    instances::Instance fresh;
    fresh.name = "Imported";
    refused.push_back(test::error_text([&] { (void)instances::init_instance(fresh); }));
  });
  if (!during.held()) GTEST_SKIP() << "a build without the test seam";
  move_data_dir(dest.string());
  const std::string moving = "Složka s daty se právě přesouvá, zkus to znovu, až přesun skončí.";
  EXPECT_EQ(refused, (std::vector<std::string>{moving, moving, moving}));
  EXPECT_FALSE(sfs::exists(dest / "instances" / "imported"));
  EXPECT_EQ(data_dir(), dest);
  EXPECT_TRUE(instances::lock_instance_files("alpha").owns_lock());
}

}  // namespace
}  // namespace cv::system
