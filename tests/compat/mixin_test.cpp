// The mixin crash fixer on real-shaped game logs, and the "--compat" mode that drives it.
#include "compat/mixin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <utility>

#include "compat/commands.hpp"
#include "compat/jar_facts.hpp"
#include "compat/services.hpp"
#include "content/fixture.hpp"
#include "content/jar.hpp"
#include "content/local.hpp"
#include "core/commands.hpp"
#include "core/modes.hpp"
#include "instances/files_lock.hpp"
#include "support/log_lines.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

std::string jar(const std::string& id, const std::string& version, std::vector<std::string> classes = {}) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& c : classes) entries.push_back({c, "\xCA\xFE\xBA\xBE"});
  entries.push_back(
      {"fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + "\"}"});
  return test::make_zip(entries);
}

// The line the game writes when a mixin of `mod` cannot be applied to `cls`.
std::string failure(const std::string& mod, const std::string& cls) {
  return "[12:00:01] [main/ERROR]: Mixin apply for mod " + mod + " failed " + mod +
         ".mixins.json:client.ScreenMixin from mod " + mod + " -> " + cls +
         ": org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection "
         "failure";
}

class MixinFixer : public test::ContentTest {
 protected:
  test::ContentProviders fake;
  void SetUp() override {
    make_instance();
    use_language("en");
    fake.add_project({{"id", "EEEE"}, {"slug", "examplemod"}, {"title", "Example"}});
    fake.add_project({{"id", "OOOO"}, {"slug", "ownermod"}, {"title", "Owner"}});
    version("EEEE", "e120", "1.2.0", "2024-05-01T00:00:00Z", jar("examplemod", "1.2.0"), true);
    version("OOOO", "o060", "0.6.0", "2024-08-01T00:00:00Z",
            jar("ownermod", "0.6.0", {"net/owner/client/Screen.class"}), true);
    version("OOOO", "o0511", "0.5.11", "2024-05-01T00:00:00Z", jar("ownermod", "0.5.11"));
    version("OOOO", "o050", "0.5.0", "2024-01-01T00:00:00Z", jar("ownermod", "0.5.0"));
  }
  void version(const std::string& project, const std::string& id, const std::string& number,
               const std::string& date, const std::string& bytes, bool installed = false) {
    const std::string file = project + "-" + number + ".jar";
    fake.add_version({.id = id,
                      .project_id = project,
                      .version_number = number,
                      .date = date,
                      .files = {{.name = file, .bytes = bytes}}});
    if (!installed) return;
    put("mods/" + file, bytes);
    content::modify_tracked_content("inst", [&](content::TrackedMap& r) {
      auto t = tracked(project, project);
      t.versionId = id;
      r["mods/" + file] = t;
    });
  }
};

TEST_F(MixinFixer, SwapsTheOwnerOnceForRepeatedFailures) {
  std::string log = "[12:00:00] [main/INFO]: Loading 2 mods\n";
  for (int i = 0; i < 10; ++i) log += failure("examplemod", "net.owner.client.Screen$Inner") + "\n";
  const FixResult r = fix_mixin_crash("inst", log);
  EXPECT_EQ(r.fixed,
            (std::vector<std::string>{"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)"}));
  EXPECT_TRUE(r.remaining.empty());
  EXPECT_TRUE(has("mods/OOOO-0.5.11.jar"));
  EXPECT_EQ(fake.targets("/v2/project/OOOO/version").size(), 1u);
  // Once the owner is the chosen version, the same log changes nothing.
  EXPECT_TRUE(fix_mixin_crash("inst", log).fixed.empty());
}

TEST_F(MixinFixer, LinesThatReplaceNothing) {
  put("mods/hand.jar", jar("handmod", "1.0", {"net/hand/Thing.class"}));
  const std::string log = failure("examplemod", "net.minecraft.client.gui.screen.TitleScreen") + "\n" +
                          failure("ownermod", "net.owner.client.Screen") + "\n" +
                          failure("examplemod", "net.hand.Thing") + "\n" +
                          "Mixin apply for mod examplemod failed x.json ->\n net.owner.client.Screen\n";
  const FixResult r = fix_mixin_crash("inst", log);
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_TRUE(has("mods/OOOO-0.6.0.jar"));
  EXPECT_TRUE(fake.targets("/v2/project/OOOO/version").empty());
}

TEST_F(MixinFixer, CrashRepairReadsTheEndOfAHugeLatestLog) {
  // Far more log than is read, with bytes that are not text near its start.
  test::write_sparse_text(game() / "logs" / "latest.log", "\xff\n", 64 << 20,
                          "\n" + failure("examplemod", "net.owner.client.Screen") + "\n");
  CommandRegistry registry;
  register_commands(registry);
  EXPECT_EQ(test::call_command(registry, "repair_crash", {{"instance", "inst"}}),
            "{\"fixed\":[\"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)\"],\"remaining\":[]}");
}

// The crash repair holds the instance only to put the owner's version in place: what the page
// does to the mods while that file is on its way goes ahead at once, and the repair then swaps only
// when the two mods are still as it found them.
struct DuringTheSwap {
  const char* name;
  std::function<void()> change;
  std::string answer;
  std::vector<std::string> mods;
};

void PrintTo(const DuringTheSwap& c, std::ostream* os) { *os << c.name; }

class MixinFixerHeld : public MixinFixer, public testing::WithParamInterface<DuringTheSwap> {};

INSTANTIATE_TEST_SUITE_P(
    CrashRepair, MixinFixerHeld,
    testing::Values(
        DuringTheSwap{
            "AnotherModToggled",
            [] { content::set_content_enabled("inst", "mod", "other.jar", false); },
            "{\"fixed\":[\"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)\"],\"remaining\":[]}",
            {"EEEE-1.2.0.jar", "OOOO-0.5.11.jar", "other.jar.disabled"}},
        // The owner went: nothing is swapped in for it, nor brought back.
        DuringTheSwap{"TheOwnerRemoved",
                      [] { content::remove_content("inst", "mod", "OOOO-0.6.0.jar"); },
                      R"({"fixed":[],"remaining":[]})",
                      {"EEEE-1.2.0.jar", "other.jar"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MixinFixerHeld, TheInstanceIsNotHeldWhileTheOwnersVersionComes) {
  const DuringTheSwap& c = GetParam();
  const std::string owner = jar("ownermod", "0.5.11");
  put("mods/other.jar", jar("other", "1"));
  put("logs/latest.log", failure("examplemod", "net.owner.client.Screen") + "\n");
  test::Gate gate;
  fake.server.route("GET", "/cdn/data/OOOO/versions/o0511/OOOO-0.5.11.jar", [&](const test::FakeRequest&) {
    gate.pass();
    return test::FakeResponse{.body = owner, .content_type = "application/java-archive"};
  });
  CommandRegistry registry;
  register_commands(registry);
  const test::LogLines log;
  auto repair = std::async(std::launch::async, [&] {
    return test::call_command(registry, "repair_crash", {{"instance", "inst"}});
  });
  ASSERT_TRUE(gate.reached());
  auto change = std::async(std::launch::async, [&] { return test::error_text(c.change); });
  test::eventually([&] {
    return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
           change.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(change.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the change waited for the download";
  gate.open();
  EXPECT_EQ(change.get(), "<no error>");
  EXPECT_EQ(repair.get(), c.answer);
  std::vector<std::string> mods;
  for (const auto& e : std::filesystem::directory_iterator(game() / "mods"))
    mods.push_back(e.path().filename());
  std::sort(mods.begin(), mods.end());
  EXPECT_EQ(mods, c.mods);
}

// The crash repair holds the instance only while it looks at the mods and puts the owner's version
// in place; between those holds the data folder's move is refused, naming the instance, and the
// repair then ends whole.
TEST_F(MixinFixer, TheDataFolderIsNotMovedWhileTheVersionsAreLookedUp) {
  put("logs/latest.log", failure("examplemod", "net.owner.client.Screen") + "\n");
  test::Gate gate;
  fake.server.route("GET", "/v2/version/e120", [&](const test::FakeRequest&) {
    gate.pass();
    return test::FakeResponse{.body = R"({"id":"e120","date_published":"2024-05-01T00:00:00Z"})"};
  });
  CommandRegistry registry;
  register_commands(registry);
  auto repair = std::async(std::launch::async, [&] {
    return test::call_command(registry, "repair_crash", {{"instance", "inst"}});
  });
  ASSERT_TRUE(gate.reached());
  std::optional<instances::InstanceJobsHeldOff> move;
  const std::string refusal = test::error_text([&] { move.emplace(); });
  gate.open();
  const std::string answer = repair.get();
  move.reset();
  EXPECT_EQ(refusal,
            "A job is working on the files of the instance “inst”. Move the data once it has finished.");
  EXPECT_EQ(answer,
            "{\"fixed\":[\"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)\"],\"remaining\":[]}");
  EXPECT_TRUE(has("mods/OOOO-0.5.11.jar"));
}

// Another job replaces the owner's jar, under its own name, while the crash repair looks at the
// mods: it waits for that look, and the repair, which noted the jars as it found them, plans the
// pair again from a new look instead of swapping on the old one.
struct ReplacedDuringTheLook {
  const char* name;
  std::function<std::string()> replacement;  // the new bytes of OOOO-0.6.0.jar
  std::string answer;
  std::vector<std::string> mods;
  size_t listings;  // times the repair asked for the owner's versions
};

void PrintTo(const ReplacedDuringTheLook& c, std::ostream* os) { *os << c.name; }

class MixinFixerLook : public MixinFixer, public testing::WithParamInterface<ReplacedDuringTheLook> {};

INSTANTIATE_TEST_SUITE_P(
    CrashRepair, MixinFixerLook,
    testing::Values(
        // The class is no longer in any jar: nothing is swapped, and the user's jar stays.
        ReplacedDuringTheLook{"ByAnotherMod",
                              [] { return jar("handmod", "1.0"); },
                              R"({"fixed":[],"remaining":[]})",
                              {"EEEE-1.2.0.jar", "OOOO-0.6.0.jar"},
                              1},
        // A rebuild of the owner: the new look finds the same pair and swaps it.
        ReplacedDuringTheLook{
            "ByARebuildOfTheOwner",
            [] {
              return jar("ownermod", "0.6.0",
                         {"net/owner/client/Screen.class", "net/owner/client/Extra.class"});
            },
            "{\"fixed\":[\"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)\"],\"remaining\":[]}",
            {"EEEE-1.2.0.jar", "OOOO-0.5.11.jar"},
            2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MixinFixerLook, TheRepairPlansAgainFromANewLook) {
  const ReplacedDuringTheLook& c = GetParam();
  put("logs/latest.log", failure("examplemod", "net.owner.client.Screen") + "\n");
  // The owner's new version is held on its way, so the replacement lands before the swap looks.
  const std::string owner = jar("ownermod", "0.5.11");
  test::Gate gate;
  fake.server.route("GET", "/cdn/data/OOOO/versions/o0511/OOOO-0.5.11.jar", [&](const test::FakeRequest&) {
    gate.pass();
    return test::FakeResponse{.body = owner, .content_type = "application/java-archive"};
  });
  const test::LogLines log;
  const std::filesystem::path owner_jar = game() / "mods" / "OOOO-0.6.0.jar";
  const std::string replacement = c.replacement();
  bool first = true;  // touched only by the repair's thread
  std::future<std::string> change;
  const test::ScopedTestStep looked("mixin-fix-scanned", [&](std::string_view) {
    if (!std::exchange(first, false)) return;
    change = std::async(std::launch::async, [&] {
      return test::error_text([&] {
        const auto held = instances::lock_instance_files("inst");
        test::write_text(owner_jar, replacement);
      });
    });
    test::eventually([&] {
      return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
             change.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  });
  if (!looked.held()) GTEST_SKIP() << "needs a build with the test seam";
  CommandRegistry registry;
  register_commands(registry);
  auto repair = std::async(std::launch::async, [&] {
    return test::call_command(registry, "repair_crash", {{"instance", "inst"}});
  });
  ASSERT_TRUE(gate.reached());
  change.wait();
  gate.open();
  EXPECT_EQ(repair.get(), c.answer);
  EXPECT_EQ(change.get(), "<no error>");
  std::vector<std::string> mods;
  for (const auto& e : std::filesystem::directory_iterator(game() / "mods"))
    mods.push_back(e.path().filename());
  std::sort(mods.begin(), mods.end());
  EXPECT_EQ(mods, c.mods);
  EXPECT_EQ(fake.targets("/v2/project/OOOO/version").size(), c.listings);
}

TEST_F(MixinFixer, CzechLineAndMissingInstance) {
  use_language("cs");
  const FixResult r = fix_mixin_crash("inst", failure("examplemod", "net.owner.client.Screen"));
  EXPECT_EQ(r.fixed,
            (std::vector<std::string>{"ownermod: 0.6.0 \u2192 0.5.11 (sladěno s examplemod 1.2.0)"}));
  EXPECT_THROW(fix_mixin_crash("nope", ""), Error);
}

TEST_F(MixinFixer, CompatModePrintsBeforeFixedAndRemaining) {
  clear_hidden_modes_for_tests();
  register_services();
  const auto log = home.data_dir() / "crash.log";
  test::write_text(log, failure("examplemod", "net.owner.client.Screen"));
  std::ostringstream out, err;
  EXPECT_EQ(run_hidden_mode({"--compat", "inst", log.string()}, out, err), 0);
  EXPECT_EQ(out.str(),
            "before: []\n"
            "fixed: [\"ownermod: 0.6.0 \u2192 0.5.11 (matched to examplemod 1.2.0)\"]\n"
            "remaining: []\n");

  put("mods/a.jar", jar("a", "1"));
  put("mods/z.jar", R"(not a jar)");
  test::write_text(game() / "mods" / "b.jar",
                   test::make_zip({{"fabric.mod.json", R"({"id":"b","version":"1","breaks":{"a":"*"}})"}}));
  std::ostringstream out2;
  EXPECT_EQ(run_hidden_mode({"--compat", "inst", (home.data_dir() / "missing.log").string()}, out2, err), 0);
  const std::string conflict =
      "[\n    Conflict {\n        declarer: \"b\",\n        target: \"a\",\n        kind: \"breaks\",\n"
      "        text: \"b 1 doesn't work with a 1\",\n    },\n]";
  EXPECT_EQ(out2.str(), "before: " + conflict + "\nfixed: []\nremaining: " + conflict + "\n");

  std::ostringstream out3;
  EXPECT_EQ(run_hidden_mode({"--compat", "nope"}, out3, err), 0);
  EXPECT_EQ(out3.str(), "before: []\nerror: Instance nope doesn't exist\n");
  clear_hidden_modes_for_tests();
}

TEST_F(MixinFixer, CompatModeReadsEachJarOnceAndAReplacedJarAgain) {
  forget_jar_facts();
  put("mods/hand.jar", jar("handmod", "1.0", {"net/hand/Thing.class"}));
  clear_hidden_modes_for_tests();
  register_services();
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += failure("examplemod", "net.minecraft.client.gui.screen.TitleScreen") + "\n";
  const auto log = home.data_dir() / "crash.log";
  test::write_text(log, text);
  auto compat_run = [&] {
    std::ostringstream out, err;
    const uint64_t before = content::Jar::opened_count();
    EXPECT_EQ(run_hidden_mode({"--compat", "inst", log.string()}, out, err), 0);
    return content::Jar::opened_count() - before;
  };
  // The check, the owner search and the general fixer's scans share one read of each jar.
  EXPECT_EQ(compat_run(), 3u);
  EXPECT_EQ(compat_run(), 0u);

  // Rewritten in place with another size, and swapped in under the same name: read again.
  put("mods/hand.jar", jar("handmod", "1.0.1", {"net/hand/Thing.class"}));
  EXPECT_EQ(scan_fabric_mods("inst").at("handmod").info.version, "1.0.1");
  put("mods/hand.tmp", jar("handmod", "1.0.2", {"net/hand/Thing.class"}));
  std::filesystem::rename(game() / "mods" / "hand.tmp", game() / "mods" / "hand.jar");
  EXPECT_EQ(scan_fabric_mods("inst").at("handmod").info.version, "1.0.2");
  EXPECT_EQ(compat_run(), 0u);
  clear_hidden_modes_for_tests();
}

}  // namespace
}  // namespace cv::compat
