// Apply and undo: the instance back byte for byte, a failed apply still undone, names that would
// leave the mods folder refused, and the backup record read strictly.
#include "optimizer/apply.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "content/local.hpp"
#include "core/events.hpp"
#include "core/modes.hpp"
#include "instances/files_lock.hpp"
#include "optimizer/commands.hpp"
#include "optimizer/fixture.hpp"
#include "optimizer/undo.hpp"
#include "support/log_lines.hpp"

namespace cv::optimizer {
namespace {

namespace sfs = std::filesystem;

// Runs optimizer plans, applies and undos on an instance served by the fake Modrinth, and compares
// the instance's files before and after. A typical test lays out files, applies a list of change
// ids such as "opt:maxFps=260", and then reads the game folder, the instance settings or the
// backup's backup.json. An apply leaves a timestamped backup folder and an undo consumes the
// newest one, so the order of applies and undos in a test decides what comes back. The last class
// drives the same operations through the hidden command-line modes and reads their output streams.
class Apply : public test::OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    // Replaces the fixture's default of 16 threads and 32768 MB, because the expected values below
    // are worked out for this machine: 8 threads give 2 chunk builder threads, for example.
    use_machine(8, 16384);
  }
  // The game folder without the content record (the installer's own bookkeeping) and instance.json.
  std::map<std::string, std::string> state() {
    auto t = test::tree_contents(game());
    // The content record may differ after an undo without the game being any different, so it
    // would spoil a byte for byte comparison.
    std::erase_if(t, [](const auto& kv) { return kv.first.starts_with(".corvane"); });
    // Added under a key of its own so that a changed memory setting shows up in the same
    // comparison as the files.
    t["instance.json"] = test::read_text(home.data_dir() / "instances" / "inst" / "instance.json");
    return t;
  }
  // Gives the backup folder names oldest first, so front() is the oldest and back() the newest. If
  // the backups folder does not exist, the error code keeps the iterator from throwing and the
  // list is empty.
  std::vector<std::string> backup_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : sfs::directory_iterator(optimize_backups_dir("inst"), ec))
      out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order. The names start with the date and time, so sorting
    // them as text sorts them by age.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the plan something to do for each kind of change: video options, Sodium settings, a
  // duplicate mod, an incompatible mod, a missing mod and too little memory.
  void lay_out_a_heavy_instance() {
    // The mix of CRLF and LF line ends is deliberate. An apply writes LF throughout, so setting
    // the old values back would not restore the file; only the saved copy brings back the same
    // bytes.
    put("options.txt",
        "version:3700\r\nrenderDistance:16\r\nmaxFps:120\nunknownKey:kept\nentityShadows:true\n");
    put("config/sodium-options.json", "{\n    \"quality\": {\"weather_quality\": \"FAST\"}\n}\n");
    // Two jars carry the mod id "sodium", 0.5.8 here and 0.5.3 in the next file. The plan keeps
    // the first and disables the older one.
    put("mods/sodium-fabric-0.5.8.jar", meta_jar("sodium", "0.5.8"));
    put("mods/sodium-old.jar", meta_jar("sodium", "0.5.3"));
    put("mods/OptiFabric-1.13.jar", "optifabric");
    // Already disabled before the apply, so it must not get into the backup record: an undo that
    // enabled it would change the user's own choice.
    put("mods/notes.jar.disabled", "user's own");
    put("logs/latest.log", "Loading 3 mods:\n\t- sodium 0.5.8\n");
    offer("lithium", "Lithium");
    // Below the 6144 MB the plan asks for on this machine, so a memory change is part of the plan.
    instances::modify_instance("inst", [](instances::Instance& i) { i.ramMb = 2048; });
  }
};

TEST_F(Apply, ApplyThenUndoReturnsTheInstanceByteForByte) {
  lay_out_a_heavy_instance();
  const auto before = state();
  std::vector<std::string> ids;
  // Feeds the plan's own ids back in the plan's order. The result names them without their values,
  // so "opt:maxFps=260" comes back as "opt:maxFps".
  for (const auto& c : build_optimize_plan("inst").changes) ids.push_back(c.id);
  const OptimizeResult r = apply_optimize_plan("inst", ids);
  EXPECT_EQ(r.applied, (std::vector<std::string>{"mods", "disable:OptiFabric-1.13.jar",
                                                 "disable:sodium-old.jar", "opt:entityShadows", "opt:maxFps",
                                                 "opt:renderDistance", "sodium", "ram"}));
  EXPECT_EQ(r.installed.size(), 1u);
  EXPECT_TRUE(r.unavailable.empty());
  EXPECT_TRUE(has("mods/OptiFabric-1.13.jar.disabled"));
  // Values change in place: the order of the lines and the unknown key stay, while the CRLF ends
  // become LF.
  EXPECT_EQ(test::read_text(game() / "options.txt"),
            "version:3700\nrenderDistance:12\nmaxFps:260\nunknownKey:kept\nentityShadows:false\n");
  // The step merges into the existing settings. The user's "quality" member is kept, the two
  // missing groups are added, and the file is written with sorted keys, two-space indents and no
  // final newline.
  EXPECT_EQ(
      test::read_text(game() / "config" / "sodium-options.json"),
      "{\n  \"advanced\": {\n    \"use_advanced_staging_buffers\": false\n  },\n  \"performance\": {\n"
      "    \"chunk_builder_threads\": 2\n  },\n  \"quality\": {\n    \"weather_quality\": \"FAST\"\n  }\n}");
  EXPECT_EQ(instances::load_instance("inst").ramMb, 6144u);
  const auto record = backup_from_text(
      test::read_text(optimize_backups_dir("inst") / backup_names().front() / "backup.json"));
  EXPECT_EQ(record.installedFiles.size(), 1u);
  // Holds the names as they were before ".disabled" was added, and only those this apply disabled;
  // notes.jar.disabled is absent.
  EXPECT_EQ(record.disabledFiles, (std::vector<std::string>{"OptiFabric-1.13.jar", "sodium-old.jar"}));

  undo_optimize("inst");
  EXPECT_EQ(state(), before);
  // state() leaves the content record out, so it needs a check of its own: the installed mod must
  // be gone from it too.
  EXPECT_TRUE(content::load_tracked_content("inst").empty());
  EXPECT_TRUE(backup_names().empty());
  EXPECT_FALSE(build_optimize_plan("inst").undoAvailable);
}

// The apply disables a.jar and then throws at b.jar. Its backup must already be usable at that
// point, or a.jar would stay disabled with no way back.
TEST_F(Apply, AFailedApplyCanStillBeUndone) {
  put("options.txt", "maxFps:120\n");
  put("mods/a.jar", "a");
  put("mods/b.jar", "b");
  // b.jar cannot take its ".disabled" name: a folder with content stands there.
  put("mods/b.jar.disabled/keep", "k");
  const auto before = state();
  EXPECT_THROW(apply_optimize_plan("inst", {"disable:a.jar", "disable:b.jar", "opt:maxFps=260", "ram:4096"}),
               Error);
  // Proves that the failure came partway through, so the undo below has a real change to reverse.
  EXPECT_TRUE(has("mods/a.jar.disabled"));
  undo_optimize("inst");
  EXPECT_EQ(state(), before);
}

TEST_F(Apply, NamesThatLeaveTheModsFolderAreRefused) {
  put("options.txt", "maxFps:120\n");
  put("mods/a.jar", "a");
  put("mods/sub/x.jar", "x");
  put("outside.jar", "o");
  const auto before = state();
  // Tries one route after another: up through "..", into a subfolder, an empty name, an absolute
  // path, the parent folder itself and a missing jar. The absolute path matters because joining
  // one to a folder with std::filesystem drops the folder. Such ids are skipped without an error,
  // which is why the result is merely empty.
  const OptimizeResult r =
      apply_optimize_plan("inst", {"disable:../outside.jar", "disable:../options.txt", "disable:sub/x.jar",
                                   "disable:", "disable:" + (game() / "outside.jar").string(), "disable:..",
                                   "disable:missing.jar"});
  EXPECT_TRUE(r.applied.empty());
  EXPECT_EQ(state(), [&] {
    auto t = before;
    return t;
  }());

  // A record that names a file outside mods is refused before anything changes.
  const auto folder = optimize_backups_dir("inst") / "29990101-000000";
  // The apply above has already left a backup. This far-future name sorts after it, so the undo
  // picks this folder as the newest.
  sfs::create_directories(folder);
  test::write_text(
      folder / "backup.json",
      R"({"ramMb":null,"hadOptions":false,"hadSodium":false,"installedFiles":["../options.txt"],)"
      R"("disabledFiles":[]})");
  EXPECT_THROW(undo_optimize("inst"), Error);
  // Overwrites the same record, now with the outside name in the other list, since disabled files
  // are restored by a different action from installed ones.
  test::write_text(folder / "backup.json",
                   R"({"ramMb":null,"hadOptions":false,"hadSodium":false,"installedFiles":[],)"
                   R"("disabledFiles":["../outside.jar"]})");
  // Gives an undo that skipped the check a real file to rename, so the next expectations can tell
  // a refusal from an undo that found nothing.
  put("outside.jar.disabled", "o2");
  EXPECT_THROW(undo_optimize("inst"), Error);
  EXPECT_TRUE(has("outside.jar.disabled"));
  EXPECT_TRUE(has("options.txt"));
  // A refused undo does not consume its backup.
  EXPECT_TRUE(sfs::exists(folder));
}

TEST_F(Apply, TwoAppliesInOneSecondKeepTwoBackups) {
  put("options.txt", "maxFps:120\nrenderDistance:16\n");
  const std::string original = test::read_text(game() / "options.txt");
  apply_optimize_plan("inst", {"opt:maxFps=260"});
  const std::string once = test::read_text(game() / "options.txt");
  apply_optimize_plan("inst", {"opt:renderDistance=12"});
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 2u);
  // The folder name counts whole seconds, so the second apply needs a suffix to avoid the first
  // one's folder. With "-001" added the name still sorts after the plain one, which keeps the
  // newest backup last.
  EXPECT_EQ(names[1], names[0] + "-001");
  // Undos run newest first: this one takes back renderDistance only, and the next one takes back
  // maxFps.
  undo_optimize("inst");
  EXPECT_EQ(test::read_text(game() / "options.txt"), once);
  undo_optimize("inst");
  EXPECT_EQ(test::read_text(game() / "options.txt"), original);
  try {
    undo_optimize("inst");
    // Reached only if the undo did not throw, which would otherwise let the test pass without
    // checking the text.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Nothing to undo");
  }
  // The same failure must follow the language in use, so it is raised again after the switch.
  use_language("cs");
  try {
    undo_optimize("inst");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Není co vrátit");
  }
}

// Covers an undo that stops after restoring the files but before its backup folder is fully
// removed. What remains must not count as a backup, or the next undo would start from a record
// whose options copy is gone.
TEST_F(Apply, AnUndoEndedWhileItsBackupGoesLeavesNoPartOfItToUndo) {
  put("options.txt", "maxFps:120\nrenderDistance:16\n");
  const std::string original = test::read_text(game() / "options.txt");
  apply_optimize_plan("inst", {"opt:maxFps=260"});
  const std::string once = test::read_text(game() / "options.txt");
  apply_optimize_plan("inst", {"opt:renderDistance=12"});
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 2u);

  // The removal is cut short with the record still there and the options copy gone.
  struct Ended {};
  {
    // The hook runs when the undo begins to discard its backup. It deletes the options copy and
    // throws, which stands in for a process that ends halfway through the removal. It lives only
    // in this block, so the later undo runs to its end.
    const test::ScopedTestStep cut("discarding-backup", [](std::string_view removing) {
      sfs::remove(sfs::path(removing) / "options.txt");
      throw Ended{};
    });
    if (!cut.held()) GTEST_SKIP() << "needs a build with the test seam";
    EXPECT_THROW(undo_optimize("inst"), Ended);
  }
  // The files were restored before the removal began, so the second apply is already taken back.
  EXPECT_EQ(test::read_text(game() / "options.txt"), once);
  // The older, whole backup is now the latest one, although remains of the newer one were left
  // behind.
  EXPECT_EQ(latest_optimize_backup("inst")->filename(), names[0]);

  undo_optimize("inst");
  EXPECT_EQ(test::read_text(game() / "options.txt"), original);
  EXPECT_EQ(backup_names(), std::vector<std::string>{});
}

TEST_F(Apply, RefusedWhileTheGameRunsOrStarts) {
  put("mods/a.jar", "a");
  // An empty list changes nothing but still makes a backup, so the undo below is refused because
  // of the game and not for want of something to undo.
  apply_optimize_plan("inst", {});
  // The first round reports the instance as running and the second as launching, so each state is
  // shown to be enough by itself.
  for (int which = 0; which < 2; ++which) {
    ScopedServices s([&](Services& sv) {
      auto busy = [] { return std::vector<std::string>{"inst"}; };
      if (which == 0)
        sv.instances.running_ids = busy;
      else
        sv.instances.launching_ids = busy;
    });
    EXPECT_THROW(apply_optimize_plan("inst", {"disable:a.jar"}), PlainError);
    EXPECT_THROW(undo_optimize("inst"), PlainError);
  }
  EXPECT_TRUE(has("mods/a.jar"));
  // Still only the backup from the start: the refused applies made none, and the refused undos
  // removed none.
  EXPECT_EQ(backup_names().size(), 1u);
}

// The missing mods come without holding the instance: a toggle meanwhile applies at once, and the
// undo record lists what the apply installed, never a mod the user put in the folder meanwhile.
TEST_F(Apply, AToggleDuringTheModsDownloadAppliesAtOnceAndUndoKeepsWhatTheUserAddedMeanwhile) {
  put("mods/sodium-fabric-0.5.8.jar", meta_jar("sodium", "0.5.8"));
  put("mods/a.jar", "a");
  // Registers the project without a version, because the version added next needs a jar whose
  // bytes the test knows and can serve itself.
  add("lithium", "Lithium");
  const std::string jar = meta_jar("lithium", "1.0");
  fake.add_version(
      {.id = "v-lithium", .project_id = "P-lithium", .files = {{.name = "lithium.jar", .bytes = jar}}});
  test::Gate gate;
  // Takes over the download address of that jar and holds the answer at the gate, which keeps the
  // apply in the middle of its download for as long as the test needs.
  fake.server.route("GET", "/cdn/data/P-lithium/versions/v-lithium/lithium.jar",
                    [&](const test::FakeRequest&) {
                      gate.pass();
                      return test::FakeResponse{.body = jar, .content_type = "application/java-archive"};
                    });
  const test::LogLines log;
  auto apply = std::async(std::launch::async, [] { return apply_optimize_plan("inst", {"mods"}); });
  // From here on the apply is known to be downloading, so the toggle really runs at the same time.
  ASSERT_TRUE(gate.reached());
  auto toggle = std::async(std::launch::async, [] {
    return test::error_text([] { content::set_content_enabled("inst", "mod", "a.jar", false); });
  });
  // Ends on either outcome, the toggle finishing or the log saying that it waits, so a toggle that
  // is held up fails the check below without hanging the test.
  test::eventually([&] {
    return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
           toggle.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // Must be read before the gate opens. Afterwards a toggle that had been waiting could finish too
  // and look as if it had never waited.
  const bool at_once = toggle.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_TRUE(at_once) << "the toggle waited for the download";
  put("mods/users.jar", "the user's own");
  gate.open();
  EXPECT_EQ(toggle.get(), "<no error>");
  const OptimizeResult r = apply.get();
  EXPECT_EQ(r.applied, std::vector<std::string>{"mods"});
  EXPECT_EQ(r.installed.size(), 1u);
  const auto record = backup_from_text(
      test::read_text(optimize_backups_dir("inst") / backup_names().front() / "backup.json"));
  // users.jar appeared between the start and the end of the apply, so a record made by comparing
  // the folder before and after would wrongly include it.
  EXPECT_EQ(record.installedFiles, std::vector<std::string>{"lithium.jar"});

  undo_optimize("inst");
  std::vector<std::string> mods;
  for (const auto& e : sfs::directory_iterator(game() / "mods")) mods.push_back(e.path().filename());
  std::sort(mods.begin(), mods.end());
  // The undo removes lithium.jar alone. a.jar stays disabled because the toggle disabled it and
  // not the apply.
  EXPECT_EQ(mods, (std::vector<std::string>{"a.jar.disabled", "sodium-fabric-0.5.8.jar", "users.jar"}));
}

// A file another program writes into the mods folder while the install puts its own in place (here
// as the install's progress is cleared, the instance still held) is not the install's: the undo
// record lists only what the install put there, and the undo leaves the other file.
TEST_F(Apply, UndoKeepsAFileAnotherProgramWroteWhileTheModsWerePutInPlace) {
  put("mods/sodium-fabric-0.5.8.jar", meta_jar("sodium", "0.5.8"));
  offer("lithium", "Lithium");
  bool written = false;
  set_event_sink([&](const std::string& name, const OrderedJson& payload) {
    // Acts on the first progress event with an empty label, which is the one that clears the
    // progress. The exchange comes last in the condition, so other events do not use up the single
    // write.
    if (name != "progress" || payload["label"] != "" || std::exchange(written, true)) return;
    put("mods/users.jar", "the user's own");
  });
  const OptimizeResult r = apply_optimize_plan("inst", {"mods"});
  // The sink holds references to this test's local variables, so it has to go before they do.
  clear_event_sink();
  // Without this check the test would pass even if the event never came and no foreign file was
  // written.
  ASSERT_TRUE(written);
  EXPECT_EQ(r.installed, std::vector<std::string>{"Lithium"});
  const auto record = backup_from_text(
      test::read_text(optimize_backups_dir("inst") / backup_names().front() / "backup.json"));
  ASSERT_EQ(record.installedFiles.size(), 1u);
  EXPECT_NE(record.installedFiles[0], "users.jar");

  undo_optimize("inst");
  std::vector<std::string> mods;
  for (const auto& e : sfs::directory_iterator(game() / "mods")) mods.push_back(e.path().filename());
  std::sort(mods.begin(), mods.end());
  EXPECT_EQ(mods, (std::vector<std::string>{"sodium-fabric-0.5.8.jar", "users.jar"}));
}

// The data folder's move asked for while the apply looks up the missing mods, between its holds, is
// refused naming the instance, and the apply ends whole.
TEST_F(Apply, TheDataFolderIsNotMovedFromUnderTheApply) {
  put("mods/sodium-fabric-0.5.8.jar", meta_jar("sodium", "0.5.8"));
  add("lithium", "Lithium");
  const Json version = fake.add_version({.id = "v-lithium", .project_id = "P-lithium"});
  test::Gate gate;
  // Holds the answer to the version lookup, which comes before any download, so the apply is
  // caught while it is still finding out what to install.
  fake.server.route("GET", "/v2/project/P-lithium/version", [&](const test::FakeRequest&) {
    gate.pass();
    return test::FakeResponse{.body = dump_compact(Json::array({version}))};
  });
  auto apply = std::async(std::launch::async, [] {
    OptimizeResult r;
    const std::string error = test::error_text([&] { r = apply_optimize_plan("inst", {"mods"}); });
    return std::make_pair(error, r);
  });
  ASSERT_TRUE(gate.reached());
  // The optional lets the hold be made inside the lambda. If it were granted by mistake it would
  // last until reset, not just to the end of that lambda.
  std::optional<instances::InstanceJobsHeldOff> move;
  const std::string refusal = test::error_text([&] { move.emplace(); });
  // The apply waits at the gate, so it must be opened before get() or the test would never end.
  gate.open();
  const auto [error, r] = apply.get();
  move.reset();
  EXPECT_EQ(refusal,
            "A job is working on the files of the instance “inst”. Move the data once it has finished.");
  EXPECT_EQ(error, "<no error>");
  EXPECT_EQ(r.installed, std::vector<std::string>{"Lithium"});
  EXPECT_TRUE(r.unavailable.empty());
  EXPECT_TRUE(has("mods/lithium-1.0.0.jar"));
}

TEST_F(Apply, EdgeCasesOfEachChange) {
  // An empty list still backs up and records the state.
  put("options.txt", "maxFps:120\nrenderDistance:16\n");
  instances::modify_instance("inst", [](instances::Instance& i) { i.ramMb = 3000; });
  OptimizeResult r = apply_optimize_plan("inst", {});
  EXPECT_TRUE(r.applied.empty() && r.installed.empty() && r.unavailable.empty());
  const auto folder = optimize_backups_dir("inst") / backup_names().back();
  // The record holds the state before the apply: 3000 MB, an options.txt to restore and no Sodium
  // settings. The exact text also fixes the order of the members.
  EXPECT_EQ(
      test::read_text(folder / "backup.json"),
      "{\n  \"ramMb\": 3000,\n  \"hadOptions\": true,\n  \"hadSodium\": false,\n  \"installedFiles\": [],\n"
      "  \"disabledFiles\": []\n}");
  EXPECT_EQ(test::read_text(folder / "options.txt"), "maxFps:120\nrenderDistance:16\n");

  put("mods/a.jar", "a");
  // The second "disable:a.jar" finds no such jar any more, "opt:missing" names a key the file
  // lacks, and "sodium" has no settings file to edit, so none of these is reported. An option
  // given twice is applied twice and the last value stays, here 2.
  r = apply_optimize_plan(
      "inst", {"disable:a.jar", "disable:a.jar", "opt:renderDistance=", "opt:missing=1", "opt:maxFps=1",
               "opt:maxFps=2", "sodium", "ram:abc", "ram:-1", "ram:", "ram:+4096", "ram:8192", "what"});
  EXPECT_EQ(r.applied, (std::vector<std::string>{"disable:a.jar", "opt:renderDistance", "opt:maxFps",
                                                 "opt:maxFps", "ram"}));
  // An empty value leaves the bare key, without a colon.
  EXPECT_EQ(test::read_text(game() / "options.txt"), "maxFps:2\nrenderDistance\n");
  // "abc", "-1" and the empty text are not accepted as sizes. "+4096" is the first that is, and
  // the later 8192 no longer counts.
  EXPECT_EQ(instances::load_instance("inst").ramMb, 4096u);
  EXPECT_FALSE(has("config/sodium-options.json"));

  // A vanilla instance's "mods" installs nothing and says so.
  make_instance("inst", "1.21.1", "vanilla");
  r = apply_optimize_plan("inst", {"mods"});
  EXPECT_EQ(r.applied, std::vector<std::string>{"mods"});
  EXPECT_TRUE(r.installed.empty());
}

TEST_F(Apply, SodiumThreadsFollowTheMachine) {
  EXPECT_EQ(sodium_chunk_threads(16), 3);
  EXPECT_EQ(sodium_chunk_threads(8), 2);
  // The step from one thread to two lies between 4 and 5.
  EXPECT_EQ(sodium_chunk_threads(5), 2);
  EXPECT_EQ(sodium_chunk_threads(4), 1);
  // Settings that are not objects where the step writes are left alone.
  put("config/sodium-options.json", R"({"performance":3})");
  // "performance" holds a number, so there is nowhere to put the thread count. The step is left
  // out of the result and the file keeps its bytes.
  EXPECT_TRUE(apply_optimize_plan("inst", {"sodium"}).applied.empty());
  EXPECT_EQ(test::read_text(game() / "config" / "sodium-options.json"), R"({"performance":3})");
}

TEST_F(Apply, BackupRecordIsReadStrictly) {
  // The order of the members, an unknown member and a trailing space do not matter, and a missing
  // ramMb is read as no value.
  const Backup b = backup_from_text(
      R"({"disabledFiles":["a.jar"],"extra":{"x":[1,{"y":2}]},"hadSodium":true,"hadOptions":false,"installedFiles":[]} )");
  EXPECT_EQ(b, (Backup{std::nullopt, false, true, {}, {"a.jar"}}));
  EXPECT_EQ(backup_from_text(backup_to_text(Backup{12, true, false, {"x.jar"}, {}})),
            (Backup{12, true, false, {"x.jar"}, {}}));
  // error_start is only the beginning of the expected text, since a message may go on with a
  // position. An empty one accepts any Error.
  struct Case {
    const char* text;
    const char* error_start;
  };
  // The ramMb cases sit just outside the range of 32 bits without a sign: -1 is below zero and
  // 4294967296 is one above the largest value, 4294967295. The last case shows that file names are
  // checked while the record is read, before an undo acts on them.
  for (
      const Case& c : {
          Case{
              R"({"ramMb":1,"ramMb":2,"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[]})",
              "duplicate field `ramMb`"},
          Case{
              R"({"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[],"hadOptions":false})",
              "duplicate field `hadOptions`"},
          Case{R"({"hadOptions":true,"hadSodium":true,"installedFiles":[]})",
               "missing field `disabledFiles` at line 1"},
          Case{R"({"ramMb":-1,"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[]})",
               "invalid value for `ramMb`"},
          Case{
              R"({"ramMb":4294967296,"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[]})",
              "invalid value for `ramMb`"},
          Case{R"({"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[]} x)", ""},
          Case{R"({"hadOptions":true,"hadSodium":true,"installedFiles":["/etc/passwd"],"disabledFiles":[]})",
               "invalid value in `installedFiles`"},
      }) {
    try {
      backup_from_text(c.text);
      // Reports the text that was wrongly accepted and lets the other cases run.
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_TRUE(e.text().starts_with(c.error_start)) << e.text();
    }
  }
  // A repeated key inside an unknown member is no concern of the record.
  EXPECT_NO_THROW(backup_from_text(
      R"({"x":{"a":1,"a":2},"hadOptions":true,"hadSodium":true,"installedFiles":[],"disabledFiles":[]})"));
}

TEST_F(Apply, UndoOfAFolderWithoutItsRecordKeepsFailing) {
  sfs::create_directories(optimize_backups_dir("inst") / "20240101-000000");
  // The folder has no backup.json, so the undo throws and leaves it there. The second call
  // therefore fails in the same way, and the plan goes on offering an undo.
  EXPECT_THROW(undo_optimize("inst"), Error);
  EXPECT_THROW(undo_optimize("inst"), Error);
  EXPECT_TRUE(build_optimize_plan("inst").undoAvailable);
}

// Calls the optimizer as the command line does. Registration happens after the instance is set up,
// and the modes are cleared after each test because they are not tied to the fixture object.
class Modes : public Apply {
 protected:
  int run(const std::vector<std::string>& args) {
    // Both streams are emptied first, so an expectation sees the output of the latest run only.
    out.str("");
    err.str("");
    // -1 means that no hidden mode took the arguments, which keeps it apart from the exit codes 0
    // and 1.
    return run_hidden_mode(args, out, err).value_or(-1);
  }
  void SetUp() override {
    Apply::SetUp();
    register_modes();
  }
  void TearDown() override { clear_hidden_modes_for_tests(); }
  std::ostringstream out, err;
};

TEST_F(Modes, PlanApplyAndUndoFromTheCommandLine) {
  put("options.txt", "maxFps:120\n");
  // Already what the plan wants for this machine, so the frame limit is the only change left in
  // the output.
  instances::modify_instance("inst", [](instances::Instance& i) { i.ramMb = 6144; });
  ASSERT_EQ(run({"--optimize-plan", "inst"}), 0) << err.str();
  EXPECT_EQ(
      out.str(),
      "{\n  \"tier\": \"mid\",\n  \"hardware\": \"8 CPU threads, 16 GB RAM\",\n  \"changes\": [\n    {\n"
      "      \"id\": \"opt:maxFps=260\",\n      \"group\": \"video\",\n      \"title\": \"FPS limit\",\n"
      "      \"detail\": \"\",\n      \"from\": \"120 FPS\",\n      \"to\": \"Unlimited\"\n    }\n  ],\n"
      "  \"undoAvailable\": false\n}\n");
  // No ids are given, so the whole plan is applied.
  ASSERT_EQ(run({"--optimize-apply", "inst"}), 0) << err.str();
  EXPECT_EQ(
      out.str(),
      "{\n  \"applied\": [\n    \"opt:maxFps\"\n  ],\n  \"installed\": [],\n  \"unavailable\": []\n}\n");
  ASSERT_EQ(run({"--optimize-undo", "inst"}), 0) << err.str();
  EXPECT_EQ(out.str(), "undone\n");
  EXPECT_EQ(test::read_text(game() / "options.txt"), "maxFps:120\n");

  // The first undo used up the only backup. The failure goes to the error stream with exit code 1.
  EXPECT_EQ(run({"--optimize-undo", "inst"}), 1);
  EXPECT_EQ(err.str(), "OPTIMIZE ERROR: Nothing to undo\n");
  EXPECT_EQ(run({"--optimize-plan", "nope"}), 1);
  EXPECT_EQ(err.str(), "OPTIMIZE PLAN ERROR: Instance nope doesn't exist\n");
}

}  // namespace
}  // namespace cv::optimizer
