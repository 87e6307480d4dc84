// The plan for each hardware tier, with the machine and the fake Modrinth chosen by the test.
#include "optimizer/plan.hpp"

#include <gtest/gtest.h>

#include "optimizer/fixture.hpp"
#include "optimizer/undo.hpp"
#include "platform/cpus.hpp"

namespace cv::optimizer {
namespace {

// Builds plans for the instance inst and checks which changes are proposed, in what order and with
// what texts, as the machine, the game folder, the memory setting and the language vary. A test
// sets that state through the fixture and the helpers here, then calls build_optimize_plan, which
// picks up the current state on each call, so one input can be changed and the plan built again.
// Change ids carry the proposal itself, such as opt:maxFps=260 or ram:6144, so many checks compare
// just the ids.
class Plan : public test::OptimizerTest {
 protected:
  // An empty group selects all changes. The plan's own order is kept, so callers check order as
  // well as content.
  std::vector<std::string> ids(const std::string& group = "") {
    std::vector<std::string> out;
    for (const auto& c : build_optimize_plan("inst").changes)
      if (group.empty() || c.group == group) out.push_back(c.id);
    return out;
  }
  // EXPECT does not stop the test, so with no match a default change is returned; the caller's
  // comparisons then fail normally instead of front() being called on an empty vector.
  OptimizeChange only(const std::string& group) {
    std::vector<OptimizeChange> found;
    for (const auto& c : build_optimize_plan("inst").changes)
      if (c.group == group) found.push_back(c);
    EXPECT_EQ(found.size(), 1u) << group;
    return found.empty() ? OptimizeChange{} : found.front();
  }
  // Sets both levels at once: an instance without its own value falls back to the one in the
  // settings. A call with one argument also puts the settings back to 2048.
  void set_ram(std::optional<uint32_t> instance_mb, uint32_t settings_mb = 2048) {
    instances::modify_instance("inst", [&](instances::Instance& i) { i.ramMb = instance_mb; });
    Settings s = current_settings();
    s.ramMb = settings_mb;
    store_settings(s);
  }
};

TEST_F(Plan, TierAndHardwareText) {
  struct Case {
    unsigned threads;
    uint64_t ram;
    const char* tier;
  };
  // The weaker of the two figures decides: 16 threads with 8192 MB is low, and 8 threads with
  // 65536 MB is still mid. High needs more than 16384 MB, hence the pair 16384 and 16385.
  for (const Case& c : {Case{4, 32768, "low"}, Case{8, 12288, "mid"}, Case{16, 16384, "mid"},
                        Case{12, 16385, "high"}, Case{16, 8192, "low"}, Case{8, 65536, "mid"}})
    EXPECT_EQ(hardware_tier(c.threads, c.ram), c.tier) << c.threads << " " << c.ram;
  // Both 16000 here and the 16384 of the JSON test print as 16 GB, so the text is rounded to whole
  // gigabytes.
  use_machine(8, 16000);
  EXPECT_EQ(build_optimize_plan("inst").hardware, "8 CPU threads, 16 GB RAM");
  use_language("cs");
  EXPECT_EQ(build_optimize_plan("inst").hardware, "8 vláken CPU, 16 GB RAM");
}

TEST_F(Plan, ThreadsComeFromAffinityAndTheCgroupQuota) {
  // A cgroup v2 quota of 1.5 CPUs on a tree laid out here: two usable threads, whatever the machine.
  const auto root = home.data_dir() / "cpu-roots";
  test::write_text(root / "proc" / "self" / "cgroup", "0::/box\n");
  // The file holds quota and period in microseconds: 150000 / 100000 = 1.5, rounded up to 2, which
  // is below the 4 passed in as the second argument.
  test::write_text(root / "sys" / "fs" / "cgroup" / "box" / "cpu.max", "150000 100000\n");
  EXPECT_EQ(usable_cpus({root / "proc", root / "sys"}, 4), 2u);
}

TEST_F(Plan, MissingInstanceIsTheOnlyError) {
  try {
    build_optimize_plan("nope");
    // FAIL returns from the test, so a plan that comes back without an exception is reported here
    // and does not reach the checks in the handler.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Instance nope doesn't exist");
  }
}

TEST_F(Plan, VideoChangesPerTier) {
  put("options.txt",
      "version:3700\nrenderDistance:16\nsimulationDistance:12\ngraphicsMode:1\nbiomeBlendRadius:2\n"
      "enableVsync:true\nmaxFps:120\nentityShadows:true\nparticles:0\nrenderClouds:true\n");
  use_machine(16, 32768);
  // The order is the plan's own, not the file's: simulationDistance stands before maxFps in
  // options.txt but comes after it here. Render distance 16 is left alone on this tier.
  EXPECT_EQ(ids("video"), (std::vector<std::string>{"opt:maxFps=260", "opt:enableVsync=false",
                                                    "opt:simulationDistance=10"}));
  use_machine(8, 16384);
  EXPECT_EQ(ids("video"),
            (std::vector<std::string>{"opt:entityShadows=false", "opt:maxFps=260", "opt:enableVsync=false",
                                      "opt:simulationDistance=8", "opt:renderDistance=12"}));
  use_machine(4, 8192);
  // The quotes around fast are part of the value as options.txt stores it, so they appear in the
  // id too.
  EXPECT_EQ(ids("video"),
            (std::vector<std::string>{"opt:graphicsMode=0", "opt:renderClouds=\"fast\"", "opt:particles=1",
                                      "opt:entityShadows=false", "opt:maxFps=260", "opt:enableVsync=false",
                                      "opt:simulationDistance=6", "opt:renderDistance=8"}));
  // Index 1 relies on the low-tier order just checked, where renderClouds is the second change.
  const OptimizeChange clouds = build_optimize_plan("inst").changes[1];
  EXPECT_EQ(clouds.title, "Clouds");
  EXPECT_EQ(clouds.detail, "");
  EXPECT_EQ(clouds.from, "On");
  EXPECT_EQ(clouds.to, "Fast");
}

TEST_F(Plan, VideoValuesTexts) {
  use_machine(8, 16384);
  // 6144 MB suits this machine, which keeps a memory change out and leaves exactly the three video
  // changes counted below.
  set_ram(6144);
  put("options.txt", "renderDistance:16\nmaxFps:120\ngraphicsMode:2\n");
  const auto changes = build_optimize_plan("inst").changes;
  // ASSERT stops the test here, because the lines below index into the vector.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].id, "opt:maxFps=260");
  EXPECT_EQ(changes[0].from, "120 FPS");
  EXPECT_EQ(changes[0].to, "Unlimited");
  EXPECT_EQ(changes[1].id, "opt:graphicsMode=1");
  EXPECT_EQ(changes[2].id, "opt:renderDistance=12");
  EXPECT_EQ(changes[2].from, "16 chunks");
  EXPECT_EQ(changes[2].to, "12 chunks");
  // Already light enough, or not there at all: nothing.
  put("options.txt", "renderDistance:12\nmaxFps:240\ngraphicsMode:1\n");
  // Render distance 12 is already the mid-tier target, 240 does not count as a capped frame rate,
  // and graphicsMode 1 is not fabulous.
  EXPECT_TRUE(ids("video").empty());
  // Low tier: fabulous graphics are judged only by the "fancy" row, which it does not meet.
  use_machine(4, 8192);
  put("options.txt", "graphicsMode:2\nrenderClouds:\"fast\"\n");
  EXPECT_TRUE(ids("video").empty());
}

TEST_F(Plan, OptiFineNextToSodiumIsAConflict) {
  put("mods/OptiFabric-1.13.jar", "x");
  put("mods/optifine-HD.jar", "x");
  // OptiFine alone is no conflict. The jars hold only "x", so they are recognised by file name, in
  // either letter case.
  EXPECT_TRUE(ids("conflicts").empty());
  put("mods/sodium-fabric-0.5.8.jar", "x");
  const auto changes = build_optimize_plan("inst").changes;
  std::vector<std::string> got;
  for (const auto& c : changes)
    if (c.group == "conflicts") got.push_back(c.id + " | " + c.title);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"disable:OptiFabric-1.13.jar | Turn off OptiFabric-1.13.jar",
                                           "disable:optifine-HD.jar | Turn off optifine-HD.jar"}));
}

TEST_F(Plan, SodiumAboutToBeInstalledAlsoConflictsWithOptiFine) {
  offer("sodium", "Sodium");
  put("mods/OptiFine_1.21.jar", "x");
  // ids() without a group returns every change, so the memory must already fit or a ram: entry
  // would join the list.
  set_ram(8192);
  // No Sodium jar is on disk here; the conflict arises from the "mods" change of the same plan.
  EXPECT_EQ(ids(), (std::vector<std::string>{"mods", "disable:OptiFine_1.21.jar"}));
  const OptimizeChange mods = build_optimize_plan("inst").changes.front();
  EXPECT_EQ(mods.title, "Install 1 performance mod");
  EXPECT_EQ(mods.detail, "Sodium");
}

TEST_F(Plan, OlderDuplicateVersionsAgainstTheLoadedOne) {
  put("mods/sodium-new.jar", meta_jar("sodium", "0.5.8+mc1.20.1"));
  put("mods/sodium-old.jar", meta_jar("sodium", "0.5.3+mc1.20.1"));
  put("mods/lib-a.jar", meta_jar("lib", "1.2.0+build.7"));
  put("mods/lib-b.jar", meta_jar("lib", "1.2.0"));
  put("mods/lib-c.jar", meta_jar("lib", "1.1.0"));
  EXPECT_TRUE(ids("duplicates").empty());  // no log: no finding
  // Only the list after "Loading 5 mods:" counts, so the first sodium line is ignored, and
  // sodium-extra must not pass for sodium. The lib line without a version is passed over. Loaded
  // lib 1.2.0+build.5 matches both 1.2.0+build.7 and 1.2.0, since the part after the plus is
  // ignored, which leaves only lib-c.jar at 1.1.0 as the older file.
  put("logs/latest.log",
      "[main/INFO]: - sodium 0.5.3+mc1.20.1 (before the list: not examined)\n"
      "[main/INFO]: Loading 5 mods:\r\n"
      "\t- sodium-extra 0.5.3+mc1.20.1\r\n"
      "\t|-- lib \r\n"
      "\t|-- lib 1.2.0+build.5\r\n"
      "\t- sodium 0.5.8+mc1.20.1\r\n");
  // Groups by id in byte order, files in listing order.
  std::vector<std::string> got = ids("duplicates");
  EXPECT_EQ(got, (std::vector<std::string>{"disable:lib-c.jar", "disable:sodium-old.jar"}));
  const OptimizeChange first = build_optimize_plan("inst").changes.front();
  EXPECT_EQ(first.title, "Turn off an older mod version");
  EXPECT_EQ(
      first.detail,
      "Several versions of \"lib\" are installed (lib-c.jar); keep only the newest so mods don't clash.");
  use_language("cs");
  EXPECT_EQ(build_optimize_plan("inst").changes.front().detail,
            "Je nainstalováno víc verzí „lib“ (lib-c.jar); necháme jen nejnovější, ať se mody nehádají.");
}

TEST_F(Plan, DuplicatesWhoseLoadedVersionMatchesNoFileStay) {
  put("mods/a.jar", meta_jar("sodium", "0.5.8"));
  put("mods/b.jar", meta_jar("sodium", "0.5.3"));
  // The log names 0.6.0, which neither jar has. With no file known to be the loaded one, neither
  // can be called the older copy, so both stay.
  put("logs/latest.log", "Loading 2 mods:\n - sodium 0.6.0\n");
  EXPECT_TRUE(ids("duplicates").empty());
}

TEST_F(Plan, SodiumSettingsOutsideTheHighTier) {
  use_machine(8, 16384);
  EXPECT_TRUE(ids("sodium").empty());  // no file
  struct Case {
    const char* json;
    bool proposed;
  };
  // Nothing is proposed only when the thread count is a usable non-zero number and staging buffers
  // are off. A missing key, a count too large for 64 bits or a file that does not parse leads to a
  // proposal.
  for (
      const Case& c :
      {Case{
           R"({"performance":{"chunk_builder_threads":2},"advanced":{"use_advanced_staging_buffers":false}})",
           false},
       Case{
           R"({"performance":{"chunk_builder_threads":0},"advanced":{"use_advanced_staging_buffers":false}})",
           true},
       Case{R"({"performance":{"chunk_builder_threads":2}})", true},
       Case{
           R"({"performance":{"chunk_builder_threads":99999999999999999999},"advanced":{"use_advanced_staging_buffers":false}})",
           true},
       Case{"not json", true}}) {
    put("config/sodium-options.json", c.json);
    EXPECT_EQ(ids("sodium").size(), c.proposed ? 1u : 0u) << c.json;
  }
  use_machine(16, 32768);
  // The unparsable file from the last case is still there, so the empty result comes from the high
  // tier alone.
  EXPECT_TRUE(ids("sodium").empty());
}

TEST_F(Plan, MemoryForTheMachineAndTheModCount) {
  use_machine(16, 16384);
  for (int i = 0; i < 80; ++i) put("mods/m" + std::to_string(i) + ".jar", "x");
  set_ram(std::nullopt, 2048);
  OptimizeChange c = only("memory");
  EXPECT_EQ(c.id, "ram:6144");
  EXPECT_EQ(c.detail, "Too little for 80 mods; the game would collect garbage too often.");
  EXPECT_EQ(c.from, "2 GB");
  EXPECT_EQ(c.to, "6 GB");
  // The target stays 6144 for 80 mods whether the current value is too low or too high. The text
  // shows 12000 / 1024 = 11.72 as 11.7 GB.
  set_ram(12000);
  c = only("memory");
  EXPECT_EQ(c.id, "ram:6144");
  EXPECT_EQ(c.detail, "More memory than the game needs takes RAM from the system and the game stutters.");
  EXPECT_EQ(c.from, "11.7 GB");
  // 5800 is below the 6144 target but close enough that no change is proposed.
  set_ram(5800);
  EXPECT_TRUE(ids("memory").empty());

  use_machine(16, 8192);
  // The first 80 jars are still there, so this makes 150. Even with more mods the smaller machine
  // holds the proposal to 4 GB.
  for (int i = 80; i < 150; ++i) put("mods/m" + std::to_string(i) + ".jar", "x");
  set_ram(2048);
  EXPECT_EQ(only("memory").to, "4 GB");
}

TEST_F(Plan, GigabyteTexts) {
  EXPECT_EQ(gb_text(4096), "4 GB");
  EXPECT_EQ(gb_text(2560), "2.5 GB");
  // 9830 / 1024 = 9.5996, which rounds to 9.6 with one decimal.
  EXPECT_EQ(gb_text(9830), "9.6 GB");
  EXPECT_EQ(gb_text(2080), "2 GB");  // within 0.05 of a whole number
  // 2100 / 1024 = 2.051, just more than 0.05 above 2, so the decimal is shown; 2080 / 1024 = 2.031
  // is not.
  EXPECT_EQ(gb_text(2100), "2.1 GB");
  EXPECT_EQ(gb_text(2304), "2.2 GB");  // an exact tie rounds to even
}

TEST_F(Plan, UndoIsAvailableWithAnyBackupFolder) {
  EXPECT_FALSE(build_optimize_plan("inst").undoAvailable);
  // The folder is left empty: its existence is enough for undo to be offered, whatever it holds.
  std::filesystem::create_directories(optimize_backups_dir("inst") / "20240101-000000");
  EXPECT_TRUE(build_optimize_plan("inst").undoAvailable);
}

TEST_F(Plan, JsonKeepsTheDeclaredKeyOrder) {
  use_machine(8, 16384);
  put("options.txt", "maxFps:120\n");
  // 5800 MB gives no memory change here, so the array holds the FPS entry alone.
  set_ram(5800);
  // The whole text is compared, so a reordered key or a dropped empty "detail" would fail.
  EXPECT_EQ(
      dump_compact(plan_to_json(build_optimize_plan("inst"))),
      R"({"tier":"mid","hardware":"8 CPU threads, 16 GB RAM","changes":[{"id":"opt:maxFps=260","group":"video",)"
      R"("title":"FPS limit","detail":"","from":"120 FPS","to":"Unlimited"}],"undoAvailable":false})");
}

}  // namespace
}  // namespace cv::optimizer
