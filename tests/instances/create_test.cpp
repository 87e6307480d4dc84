// New instances: ids from names, registration, preset mods.
#include "instances/create.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/services.hpp"
#include "fixture.hpp"
#include "instances/files_lock.hpp"
#include "platform/fs.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace instances;

using CreateTest = InstancesTest;

// Each id is the lower-cased name with a hyphen for each character an id can't hold, then trimmed
// of hyphens at both ends. "Čeština" gives "-e-tina" and so "e-tina"; in "My pack (kopie)" the
// space and the bracket give two hyphens, and the closing one is trimmed. A name with nothing left
// after trimming, such as "!!!", falls back to "instance".
TEST_F(CreateTest, IdsComeFromNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Moje Instance!  ", "moje-instance"},
      {"Čeština", "e-tina"},  // one hyphen per non-ASCII letter, then trimmed
      {"A  B", "a--b"},       // runs are not merged
      {"My pack (kopie)", "my-pack--kopie"},
      {"!!!", "instance"},
      {"", "instance"},
      {"\xC4\xB0stanbul", "i-stanbul"},     // İ lower-cases to i and a combining dot
      {"KELVIN \xE2\x84\xAA", "kelvin-k"},  // the Kelvin sign lower-cases to k
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(unique_instance_id(name), id) << name;
  // Long names are cut rather than refused: 300 letters give an id of 200 bytes.
  EXPECT_EQ(unique_instance_id(std::string(300, 'a')).size(), 200u);
}

// The counter starts at 2 and goes by the derived id, not the name's spelling, so "moje instance"
// collides with the two before it and becomes the third.
TEST_F(CreateTest, TakenIdsGetACounter) {
  EXPECT_EQ(init_instance({.name = "Moje Instance"}).id, "moje-instance");
  EXPECT_EQ(init_instance({.name = "Moje Instance"}).id, "moje-instance-2");
  EXPECT_EQ(init_instance({.name = "moje instance"}).id, "moje-instance-3");
  // Any entry takes the name, a dangling link included.
  sfs::create_symlink("/nonexistent", root() / "linked");
  // A plain file blocks an id just as a folder would. Both lookups only ask for a free id and
  // register nothing.
  write_text(root() / "file", "");
  EXPECT_EQ(unique_instance_id("Linked"), "linked-2");
  EXPECT_EQ(unique_instance_id("File"), "file-2");
}

TEST_F(CreateTest, RegistrationsAtOnceNeverShareAnId) {
  // Background pack installs of packs with one name register their instances at the same time.
  constexpr int kRounds = 10, kAtOnce = 4;
  // Every round uses a fresh name, so its four threads race for an id that nobody holds yet, which
  // is the moment when two of them could pick the same one.
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "Pack " + std::to_string(round);
    std::vector<std::string> ids(kAtOnce);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is already full size, so the
    // results need no mutex. The joins below must come before they are read.
    for (int i = 0; i < kAtOnce; ++i)
      threads.emplace_back([&, i] { ids[i] = init_instance({.name = name}).id; });
    for (auto& t : threads) t.join();
    // std::unique finds only neighbouring duplicates, hence the sort. It returns the end exactly
    // when all four ids differ.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << name;
  }
}

TEST_F(CreateTest, InitRegistersTheRecordWithItsFolders) {
  // The id and creation time set here must be overridden, by the name and the clock, while the
  // installed version, last play and playtime must survive registration.
  Instance in;
  in.id = "ignored";
  in.name = "Survival";
  in.created = 5;
  in.installedId = "1.21.1";
  in.lastPlayed = 77;
  in.playtimeSecs = 88;
  const Instance r = init_instance(in);
  EXPECT_EQ(r.id, "survival");
  // No loader was given, so the record gets "vanilla"; the last check of this test shows that a
  // given loader is kept.
  EXPECT_EQ(r.loader, "vanilla");
  EXPECT_EQ(r.created, clock.now());
  EXPECT_EQ(r.installedId, "1.21.1");
  EXPECT_EQ(r.lastPlayed, 77);
  EXPECT_EQ(r.playtimeSecs, 88u);
  for (const char* sub : {"mods", "resourcepacks", "shaderpacks", "saves", "config", "screenshots"})
    EXPECT_TRUE(sfs::is_directory(game("survival") / sub)) << sub;
  EXPECT_EQ(load_instance("survival").created, clock.now());
  EXPECT_EQ(init_instance({.name = "Q", .loader = "quilt"}).loader, "quilt");
}

TEST_F(CreateTest, InitFailsWhenTheFoldersCannotBeMade) {
  // A plain file takes the path of the instances folder, so no folder can be created below it and
  // registration has to throw with the system's error in its text.
  sfs::create_directories(home.data_dir());
  write_text(root(), "not a folder");
  EXPECT_NE(error_text([] { init_instance({.name = "X"}); }).find("(os error"), std::string::npos);
}

// The entries of the instances folder, sorted.
std::vector<std::string> entries_of(const sfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code overloads, a folder that is missing or can't be read gives an empty or
  // shortened list instead of an exception. Names starting with a dot are included, so staging
  // folders show up here.
  for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sorted, so that expectations don't depend on the order in which the scan finds the instances.
std::vector<std::string> listed_ids() {
  std::vector<std::string> out;
  for (const Instance& i : scan_instances()) out.push_back(i.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CreateTest, ANewInstanceIsOutOfSightUntilItsCommitPutsItInPlaceWhole) {
  // The object holds the instance in staging until commit() or its destruction, so it must outlive
  // all the checks made before the commit.
  NewInstance staged({.name = "Pack", .loader = "fabric"});
  EXPECT_EQ(staged.id(), "pack");
  const sfs::path game_folder = game_dir("pack");
  // While staged, game_dir() leads to the staging folder, whereas the fixture's game() always
  // spells the final path. Code that fills a new instance therefore has to ask game_dir() and not
  // build the path itself.
  EXPECT_FALSE(fs::is_within(root() / "pack", game_folder)) << game_folder;
  EXPECT_TRUE(sfs::is_directory(game_folder / "mods"));
  write_text(game_folder / "mods" / "a.jar", "jar");
  // Loading by id already finds the staged record, although the listing below doesn't show it.
  EXPECT_EQ(load_instance("pack").loader, "fabric");
  // Not listed, and its id is taken for every other new instance.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
  EXPECT_EQ(init_instance({.name = "Pack"}).id, "pack-2");
  EXPECT_EQ(unique_instance_id("Pack"), "pack-3");
  // This temporary is destroyed at the end of the statement without a commit, so "pack-3" is not
  // among the ids listed later.
  EXPECT_EQ(NewInstance({.name = "Pack"}).id(), "pack-3");

  // After the commit the same id resolves to the final folder, and the mod written during staging
  // has moved along with it. A path obtained from game_dir() earlier is then out of date.
  const Instance placed = staged.commit();
  EXPECT_EQ(placed.id, "pack");
  EXPECT_EQ(game_dir("pack"), game("pack"));
  EXPECT_EQ(read_text(game("pack") / "mods" / "a.jar"), "jar");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"pack", "pack-2"}));
  EXPECT_EQ(entries_of(root()).size(), 3u) << "a staging folder stayed";  // pack, pack-2, one staging
}

TEST_F(CreateTest, ACommitNeverReplacesAnEntryThatAppearedMeanwhile) {
  NewInstance staged({.name = "Pack"});
  write_text(game_dir("pack") / "options.txt", "staged");
  // A picture icon inside the folder (a copy's) follows the folder to the id it gets.
  Instance record = staged.instance();
  // The icon path is absolute and contains the id, so it would point into the other instance's
  // folder if the commit changed the id without rewriting it.
  record.icon = "img:" + (root() / "pack" / "icon-1.png").string();
  staged.set_record(record);
  // Another launcher process made an instance of that id meanwhile.
  write_record("pack", R"({"name": "Theirs"})");
  // The id was free when staging began but is taken now, so the commit moves on to the next free
  // one. Callers must use the id of the returned record, not the one they staged under.
  const Instance placed = staged.commit();
  EXPECT_EQ(placed.id, "pack-2");
  EXPECT_EQ(load_instance("pack").name, "Theirs");
  EXPECT_FALSE(sfs::exists(game("pack") / "options.txt"));
  EXPECT_EQ(load_instance("pack-2").name, "Pack");
  EXPECT_EQ(placed.icon, "img:" + (root() / "pack-2" / "icon-1.png").string());
  EXPECT_EQ(load_instance("pack-2").icon, placed.icon);
  EXPECT_EQ(read_text(game("pack-2") / "options.txt"), "staged");
}

TEST_F(CreateTest, AnUncommittedInstanceLeavesNothing) {
  {
    // The inner scope ends without a commit, so the destructor has to remove the staging folder
    // with everything in it.
    NewInstance staged({.name = "Pack"});
    write_text(game_dir("pack") / "mods" / "a.jar", "jar");
  }
  EXPECT_EQ(entries_of(root()), std::vector<std::string>{});
  // With the staged instance gone, the id resolves to its ordinary place again.
  EXPECT_EQ(game_dir("pack"), game("pack"));
}

TEST_F(CreateTest, TheSweepRemovesStagingFoldersThatNoProcessHolds) {
  // What a process ended mid-import left: a whole-looking instance inside an unlocked staging folder.
  const sfs::path left = root() / ".staging-Ab12Cd";
  // The leftover has a readable record, so only its place inside a staging folder keeps it out of
  // the listing.
  write_text(left / "instance" / "instance.json", R"({"name": "Half"})");
  write_text(left / "instance" / "minecraft" / "mods" / ".a.jar.copy-1", "part");
  // This one is staged by a live object, so the sweep has to tell the two staging folders apart by
  // their lock.
  NewInstance running({.name = "Running"});
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});

  sweep_staging();

  EXPECT_FALSE(sfs::exists(left));
  EXPECT_TRUE(sfs::exists(game_dir("running")));
  // The commit after the sweep shows that the running instance lost nothing it needs.
  EXPECT_EQ(running.commit().id, "running");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"running"});
}

TEST_F(CreateTest, PresetTablesPerLoader) {
  using V = std::vector<std::string>;
  const V cinematic = {"iris",       "flashback",         "distanthorizons",
                       "zoomify",    "freecam",           "no-chat-reports",
                       "continuity", "lambdynamiclights", "simple-voice-chat"};
  // Whole vectors are compared, so the order of the slugs counts as well as their presence.
  EXPECT_EQ(preset_mod_slugs({"cinematic"}, "fabric", false), cinematic);
  EXPECT_EQ(preset_mod_slugs({"cinematic"}, "quilt", false), cinematic);
  // With no pack chosen, the performance flag alone gives exactly the loader's performance list.
  EXPECT_EQ(preset_mod_slugs({}, "fabric", true), performance_mod_slugs("fabric"));
  EXPECT_EQ(performance_mod_slugs("quilt").size(), 26u);
  EXPECT_EQ(performance_mod_slugs("forge"),
            (V{"embeddium", "ferrite-core", "immediatelyfast", "entityculling", "modernfix"}));
  EXPECT_EQ(performance_mod_slugs("neoforge").front(), "sodium");
  EXPECT_TRUE(preset_mod_slugs({"smp"}, "forge", false).empty());
  // Vanilla gets nothing from any pack, and the performance flag doesn't change that.
  EXPECT_TRUE(preset_mod_slugs({"pvp", "smp", "cinematic", "pvp18"}, "vanilla", true).empty());
  EXPECT_TRUE(preset_mod_slugs({"smp"}, "Fabric", false).empty());  // loader names are exact
  EXPECT_TRUE(preset_mod_slugs({"nope"}, "fabric", false).empty());

  // "smp" has nothing for forge, as checked above, so all 15 entries come from "pvp18".
  const V pvp18 = preset_mod_slugs({"pvp18", "smp"}, "forge", false);
  ASSERT_EQ(pvp18.size(), 15u);
  // Alternatives joined by a bar make up one entry and count once in the size.
  EXPECT_EQ(pvp18[3], "hippo-keystrokes|keystrokes");
  EXPECT_EQ(pvp18.back(), "replaymod");

  // Slugs named twice come once, at their first place; alternatives are their own text.
  const V smp_pvp = preset_mod_slugs({"smp", "pvp"}, "quilt", false);
  // The packs are joined in the order they were asked for: the 8 entries of "smp" come first, then
  // what "pvp" adds to them, starting with "sodium" at index 8.
  ASSERT_EQ(smp_pvp.size(), 37u);
  EXPECT_EQ(V(smp_pvp.begin(), smp_pvp.begin() + 8),
            (V{"iris", "zoomify", "appleskin", "no-chat-reports", "xaeros-minimap", "jade", "mouse-tweaks",
               "simple-voice-chat"}));
  EXPECT_EQ(smp_pvp[8], "sodium");
  EXPECT_EQ(smp_pvp.back(), "cubes-without-borders");
  const V fps_pvp = preset_mod_slugs({"pvp"}, "fabric", true);
  // Duplicates are found by comparing whole entries, so a slug and an alternatives entry that
  // begins with it both stay.
  EXPECT_EQ(std::count(fps_pvp.begin(), fps_pvp.end(), "cull-fewer-leaves"), 1);
  EXPECT_EQ(std::count(fps_pvp.begin(), fps_pvp.end(), "cull-fewer-leaves|moreculling"), 1);
  EXPECT_EQ(std::count(fps_pvp.begin(), fps_pvp.end(), "sodium"), 1);
}

// The content subsystem as creation sees it: records every call.
class CreateWithContent : public CreateTest {
 protected:
  CreateWithContent()
      : fake_([this](Services& s) {
          s.content.install_modrinth_projects =
              [this](const std::string& id, const std::vector<std::string>& slugs, const std::string& kind) {
                // The call is logged before it may throw, so a failed install still shows up in
                // `calls`.
                log("mods " + id + " " + kind + " " + std::to_string(slugs.size()));
                if (fail_installs) throw Error("Modrinth is down");
                return InstallResult{};
              };
          s.content.install_item = [this](const std::string& id, const std::string& source,
                                          const std::string& project, const std::string& kind,
                                          const std::optional<std::string>& version) {
            // A requested version would add " pinned", so an expected line without it also proves
            // that no version was asked for.
            log("item " + id + " " + source + " " + project + " " + kind + (version ? " pinned" : ""));
            if (fail_installs) throw Error("Modrinth is down");
            return InstallResult{};
          };
          s.content.fix_mod_compat = [this](const std::string& id) {
            log("fix " + id);
            return FixResult{};
          };
        }) {}
  // Some tests run the creation on another thread, hence the mutex. Tests read `calls` without it,
  // which is sound only once the creation has ended.
  void log(std::string line) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(line));
  }
  std::vector<std::string> calls;
  bool fail_installs = false;

 private:
  std::mutex mu_;
  // Declared last, so it is destroyed first, while the members its callbacks reach through `this`
  // still exist.
  ScopedServices fake_;
};

TEST_F(CreateWithContent, CinematicOnFabricInstallsModsShadersAndFixes) {
  const Instance r = create_instance({.name = "Film", .loader = "fabric"}, {"cinematic"}, false);
  EXPECT_EQ(r.template_, "cinematic");
  EXPECT_TRUE(r.recordingMode);
  EXPECT_EQ(load_instance("film").template_, "cinematic");
  // The order is part of the check: the 9 mods in one call, then the shader, and the compatibility
  // fix after both.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "mods film mod 9", "item film modrinth complementary-reimagined shader", "fix film"}));
  const auto progress = events.named("progress");
  ASSERT_FALSE(progress.empty());
  // The task of the progress event is the instance's id, "film", not its display name.
  EXPECT_EQ(dump_compact(progress.back().payload), R"({"task":"film","label":"","done":1,"total":0})");
}

TEST_F(CreateWithContent, PerformanceOnlyIsTheFpsTemplate) {
  const Instance r = create_instance({.name = "Fast", .loader = "fabric"}, {}, true);
  EXPECT_EQ(r.template_, "fps");
  EXPECT_FALSE(r.recordingMode);
  // The 26 performance mods go in as one call, and no shader follows as it does for "cinematic".
  EXPECT_EQ(calls, (std::vector<std::string>{"mods fast mod 26", "fix fast"}));
}

TEST_F(CreateWithContent, NothingAppliesSoTheRecordStaysAsRegistered) {
  // The pack has no mods for this loader, so its name isn't recorded as the template either, and
  // neither installs nor the fix are called.
  const Instance r = create_instance({.name = "Forge SMP", .loader = "forge"}, {"smp"}, false);
  EXPECT_EQ(r.template_, "");
  EXPECT_FALSE(r.recordingMode);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(events.named("progress").empty());
  const Instance e = create_instance({.name = "Empty"}, {"cinematic"}, true);
  EXPECT_EQ(e.loader, "vanilla");
  EXPECT_TRUE(calls.empty());
}

TEST_F(CreateWithContent, FirstPackNamesTheTemplateAndFailedInstallsAreSilent) {
  fail_installs = true;
  const Instance r = create_instance({.name = "Legacy", .loader = "forge"}, {"pvp18", "smp"}, false);
  EXPECT_EQ(r.template_, "pvp18");
  // The install threw, yet the creation went on to the fix and kept the template. The count of 15
  // is that of "pvp18" alone, as "smp" adds nothing on forge.
  EXPECT_EQ(calls, (std::vector<std::string>{"mods legacy mod 15", "fix legacy"}));
  EXPECT_EQ(load_instance("legacy").template_, "pvp18");
}

// The new instance is listed while its mods download: a job the page starts on it meanwhile (an
// edit, a toggle, Play, its deletion) does not wait for the transfer, as each install holds the
// instance only while it puts its files in place.
TEST_F(CreateWithContent, AJobOnTheNewInstanceDuringItsModsDownloadGoesAheadAtOnce) {
  // Declared before the services that capture it by reference, so it outlives them.
  Gate gate;
  ScopedServices held([&](Services& s) {
    s.content.install_modrinth_projects = [&](const std::string&, const std::vector<std::string>&,
                                              const std::string&) {
      gate.pass();
      return InstallResult{};
    };
  });
  auto create = std::async(std::launch::async, [] {
    return create_instance({.name = "Film", .loader = "fabric"}, {"cinematic"}, false);
  });
  // From here the creation is known to be inside the mod install and stays there until the gate
  // opens.
  ASSERT_TRUE(gate.reached());
  const LogLines log;
  // The lock is a temporary, let go as soon as the job has read whether it owns it, so the
  // creation can take the instance afterwards.
  auto job = std::async(std::launch::async, [] { return lock_instance_files("film").owns_lock(); });
  const auto ended = [&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Stops at either outcome, the job having ended or its waiting line being logged, so a job that
  // blocks fails the test quickly.
  eventually([&] {
    return log.all().find("waiting for another job that changes the files of film") != std::string::npos ||
           ended();
  });
  // Has to be checked before the gate opens, since a job that had waited would end after that too.
  EXPECT_TRUE(ended()) << "the job waited for the new instance's mods";
  gate.open();
  EXPECT_TRUE(job.get());
  EXPECT_EQ(create.get().template_, "cinematic");
  EXPECT_EQ(load_instance("film").template_, "cinematic");
}

// The new instance's mods come in several installs, each holding the instance only while it puts
// its files in place: the data folder's move asked for while they download is refused, naming the
// new instance, and the creation ends whole.
TEST_F(CreateWithContent, TheDataFolderIsNotMovedWhileItsModsDownload) {
  Gate gate;
  ScopedServices held([&](Services& s) {
    s.content.install_modrinth_projects = [&](const std::string& id, const std::vector<std::string>&,
                                              const std::string&) {
      gate.pass();
      // Logged after the gate, with the item and fix calls still going to the fixture's callbacks,
      // so `calls` shows the whole creation in order.
      log("mods " + id);
      return InstallResult{};
    };
  });
  auto create = std::async(std::launch::async, [] {
    return create_instance({.name = "Film", .loader = "fabric"}, {"cinematic"}, false);
  });
  ASSERT_TRUE(gate.reached());
  // An optional lets the hold be attempted inside the lambda and, had it succeeded, last until the
  // reset below. When the constructor throws, the optional stays empty.
  std::optional<InstanceJobsHeldOff> move;
  const std::string refusal = test::error_text([&] { move.emplace(); });
  // The gate opens before anything is checked, and get() then waits for the creation to end, which
  // makes reading `calls` below free of races.
  gate.open();
  EXPECT_EQ(create.get().template_, "cinematic");
  move.reset();
  // The refusal shows the instance's display name, "Film", rather than its id.
  EXPECT_EQ(refusal, "Na instanci „Film“ právě běží práce se soubory. Přesuň data, až skončí.");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "mods film", "item film modrinth complementary-reimagined shader", "fix film"}));
}

}  // namespace
}  // namespace cv::test
