// The fixer and repair hold the instance only to scan its mods and put new files in place: a toggle
// asked for while a file is on its way goes ahead at once, the job then ends whole, and a job whose
// mods changed under it plans again from a new scan.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "compat/commands.hpp"
#include "compat/fixer.hpp"
#include "compat/services.hpp"
#include "content/fixture.hpp"
#include "content/local.hpp"
#include "content/updates.hpp"
#include "core/commands.hpp"
#include "core/services.hpp"
#include "instances/files_lock.hpp"
#include "support/log_lines.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

namespace sfs = std::filesystem;

// A job of the instance run the way one of its callers runs it; gives its answer as text.
struct HeldFetchCase {
  const char* name;
  std::function<std::string(const CommandRegistry&)> run;
  std::string held;  // the file under the CDN held until the gate opens
  int held_from;     // the first request of it that is held (the fixer fetches a candidate first)
  std::string answer;
  std::vector<std::string> mods;    // the mods folder after
  std::vector<std::string> record;  // "<key> <project>[ pinned]" after
};

void PrintTo(const HeldFetchCase& c, std::ostream* os) { *os << c.name; }

std::string fix_before_launch() {
  const cv::FixResult r = services().content.fix_mod_compat("inst");
  OrderedJson out = OrderedJson::object();
  out["fixed"] = r.fixed;
  out["remaining"] = r.remaining;
  return dump_compact(out);
}

class FetchWithoutTheInstance : public test::ContentTest {
 protected:
  void SetUp() override {
    make_instance();
    use_language("en");
    register_commands(registry);
    register_services();
    // a 2.1 breaks b below 2; a 2.0 does not, so the fix takes a back to it. lib-mod is a missing
    // dependency a repair can install. other.jar is the user's own mod, toggled meanwhile.
    fake.add_project({{"id", "AAAA"}, {"slug", "a-mod"}, {"title", "A"}});
    fake.add_project({{"id", "BBBB"}, {"slug", "b-mod"}, {"title", "B"}});
    fake.add_project({{"id", "LLLL"}, {"slug", "lib-mod"}, {"title", "Lib"}});
    version("AAAA", "a21", "2.1", "2024-06-01T00:00:00Z",
            test::fabric_meta_jar("a", "2.1", R"(,"breaks":{"b":"<2"})"), true);
    version("AAAA", "a20", "2.0", "2024-03-01T00:00:00Z", a20);
    version("BBBB", "b15", "1.5", "2024-05-01T00:00:00Z", test::fabric_meta_jar("b", "1.5"), true);
    version("LLLL", "l1", "1.0", "2024-05-01T00:00:00Z", lib);
    put("mods/other.jar", test::fabric_meta_jar("other", "1"));
  }
  void TearDown() override {
    gate.open();
    for (auto& w : waiting) w.get();
  }
  void version(const std::string& project, const std::string& id, const std::string& number,
               const std::string& date, const std::string& jar, bool installed = false) {
    const std::string file = project + "-" + number + ".jar";
    fake.add_version({.id = id,
                      .project_id = project,
                      .version_number = number,
                      .date = date,
                      .files = {{.name = file, .bytes = jar}}});
    if (!installed) return;
    put("mods/" + file, jar);
    content::modify_tracked_content("inst", [&](content::TrackedMap& r) {
      auto t = tracked(project, project);
      t.versionId = id;
      r["mods/" + file] = t;
    });
  }
  // Holds requests of /cdn/data/<path> from the `from`-th on until the gate opens.
  void hold(const std::string& path, const std::string& bytes, int from) {
    fake.server.route("GET", "/cdn/data/" + path, [this, bytes, from](const test::FakeRequest&) {
      if (++requests_ >= from) gate.pass();
      return test::FakeResponse{.body = bytes, .content_type = "application/java-archive"};
    });
  }
  // Runs `fn` beside the held job: its error text once it ended, or nothing as soon as it waits
  // for the instance instead (it is then kept, to end once the job lets go).
  std::optional<std::string> at_once(std::function<void()> fn) {
    waiting.push_back(std::async(std::launch::async, [fn = std::move(fn)] { return test::error_text(fn); }));
    auto& job = waiting.back();
    test::eventually([&] {
      return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
             job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    std::string text = job.get();
    waiting.pop_back();
    return text;
  }
  std::vector<std::string> mods() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(game() / "mods")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> record() const {
    std::vector<std::string> out;
    for (const auto& [key, t] : content::load_tracked_content("inst"))
      out.push_back(key + " " + t.projectId + (t.pinned ? " pinned" : ""));
    return out;
  }
  std::vector<std::string> download_folders() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(home.data_dir() / "cache"))
      if (e.path().filename().string().starts_with("content-download-")) out.push_back(e.path().filename());
    return out;
  }

  ScopedServices keep{[](Services&) {}};
  CommandRegistry registry;
  test::ContentProviders fake;
  const std::string a20 = test::fabric_meta_jar("a", "2.0");
  const std::string lib = test::fabric_meta_jar("lib", "1.0");
  test::Gate gate;
  const test::LogLines log;
  std::vector<std::future<std::string>> waiting;  // ended in TearDown, after the gate opened

 private:
  std::atomic<int> requests_{0};
};

class HeldFetch : public FetchWithoutTheInstance, public testing::WithParamInterface<HeldFetchCase> {};

const std::string kFixed = R"({"fixed":["a: 2.1 → 2.0"],"remaining":[]})";
const std::vector<std::string> kFixedMods{"AAAA-2.0.jar", "BBBB-1.5.jar", "other.jar.disabled"};
const std::vector<std::string> kFixedRecord{"mods/AAAA-2.0.jar AAAA pinned", "mods/BBBB-1.5.jar BBBB"};

INSTANTIATE_TEST_SUITE_P(
    Jobs, HeldFetch,
    testing::Values(
        HeldFetchCase{"ThePagesFix",
                      [](const CommandRegistry& r) {
                        return test::call_command(r, "fix_compat", {{"instance", "inst"}});
                      },
                      "AAAA/versions/a20/AAAA-2.0.jar", 2, kFixed, kFixedMods, kFixedRecord},
        HeldFetchCase{"TheFixBeforeALaunch", [](const CommandRegistry&) { return fix_before_launch(); },
                      "AAAA/versions/a20/AAAA-2.0.jar", 2, kFixed, kFixedMods, kFixedRecord},
        HeldFetchCase{"RepairApplyFixingConflicts",
                      [](const CommandRegistry& r) {
                        return test::call_command(r, "repair_apply",
                                                  {{"instance", "inst"}, {"ids", {"fix-conflicts"}}});
                      },
                      "AAAA/versions/a20/AAAA-2.0.jar", 2, kFixed, kFixedMods, kFixedRecord},
        HeldFetchCase{
            "RepairApplyInstallingAMissingMod",
            [](const CommandRegistry& r) {
              return test::call_command(r, "repair_apply",
                                        {{"instance", "inst"}, {"ids", {"install:lib-mod"}}});
            },
            "LLLL/versions/l1/LLLL-1.0.jar",
            1,
            R"({"fixed":["Installed: Lib"],"remaining":[{"declarer":"a","target":"b","kind":"breaks",)"
            R"("text":"a 2.1 doesn't work with b 1.5"}]})",
            {"AAAA-2.1.jar", "BBBB-1.5.jar", "LLLL-1.0.jar", "other.jar.disabled"},
            {"mods/AAAA-2.1.jar AAAA", "mods/BBBB-1.5.jar BBBB", "mods/LLLL-1.0.jar LLLL"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HeldFetch, AToggleDuringTheDownloadAppliesAtOnceAndTheJobEndsWhole) {
  const HeldFetchCase& c = GetParam();
  hold(c.held, c.held == "LLLL/versions/l1/LLLL-1.0.jar" ? lib : a20, c.held_from);
  auto job = std::async(std::launch::async, [&] { return c.run(registry); });
  ASSERT_TRUE(gate.reached());
  EXPECT_EQ(at_once([] { content::set_content_enabled("inst", "mod", "other.jar", false); }), "<no error>")
      << "the toggle waited for the download";
  EXPECT_TRUE(has("mods/other.jar.disabled"));
  gate.open();
  if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the job never ended";
    std::abort();  // its thread can never be joined
  }
  EXPECT_EQ(job.get(), c.answer);
  EXPECT_EQ(mods(), c.mods);
  EXPECT_EQ(record(), c.record);
  EXPECT_TRUE(download_folders().empty());
}

// What the mods become while the fix's new version is on its way, and what the fix then does.
struct ChangeCase {
  const char* name;
  std::function<void(const sfs::path& game)> change;
  std::string answer;
  std::vector<std::string> mods;
  size_t listings;  // times the fix asked for a's versions
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedDuringTheFetch : public FetchWithoutTheInstance,
                              public testing::WithParamInterface<ChangeCase> {};

INSTANTIATE_TEST_SUITE_P(
    Fix, ChangedDuringTheFetch,
    testing::Values(
        // The conflict went away with b: a stays as the user has it.
        ChangeCase{"TheTargetRemoved",
                   [](const sfs::path&) { content::remove_content("inst", "mod", "BBBB-1.5.jar"); },
                   R"({"fixed":[],"remaining":[]})",
                   {"AAAA-2.1.jar", "other.jar"},
                   1},
        // b was replaced by another build that a 2.1 still breaks: the fix looks again and mends it.
        ChangeCase{"TheTargetReplaced",
                   [](const sfs::path& game) {
                     test::write_text(game / "mods" / "BBBB-1.5.jar",
                                      test::fabric_meta_jar("b", "1.6", R"(,"name":"B")"));
                   },
                   kFixed,
                   {"AAAA-2.0.jar", "BBBB-1.5.jar", "other.jar"},
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChangedDuringTheFetch, TheFixPlansAgainFromANewScan) {
  const ChangeCase& c = GetParam();
  hold("AAAA/versions/a20/AAAA-2.0.jar", a20, 2);
  auto job = std::async(std::launch::async, [&] {
    return test::call_command(registry, "fix_compat", {{"instance", "inst"}});
  });
  ASSERT_TRUE(gate.reached());
  EXPECT_EQ(at_once([&] { c.change(game()); }), "<no error>") << "the change waited for the download";
  gate.open();
  if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the fix never ended";
    std::abort();
  }
  EXPECT_EQ(job.get(), c.answer);
  EXPECT_EQ(mods(), c.mods);
  EXPECT_EQ(fake.targets("/v2/project/AAAA/version").size(), c.listings);
  EXPECT_TRUE(download_folders().empty());
}

// A job of several steps, held in a step that holds no instance (a candidate's download).
struct MoveCase {
  const char* name;
  std::function<std::string(const CommandRegistry&)> run;
  std::string answer;
  std::vector<std::string> mods;
  std::vector<std::string> record;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveDuringAJob : public FetchWithoutTheInstance, public testing::WithParamInterface<MoveCase> {};

const std::vector<std::string> kFixedOwnMods{"AAAA-2.0.jar", "BBBB-1.5.jar", "other.jar"};

INSTANTIATE_TEST_SUITE_P(
    Jobs, MoveDuringAJob,
    testing::Values(
        MoveCase{"ThePagesFix",
                 [](const CommandRegistry& r) {
                   return test::call_command(r, "fix_compat", {{"instance", "inst"}});
                 },
                 kFixed, kFixedOwnMods, kFixedRecord},
        MoveCase{"TheFixBeforeALaunch", [](const CommandRegistry&) { return fix_before_launch(); }, kFixed,
                 kFixedOwnMods, kFixedRecord},
        MoveCase{"TheCrashRepair",
                 [](const CommandRegistry& r) {
                   return test::call_command(r, "repair_crash", {{"instance", "inst"}});
                 },
                 kFixed, kFixedOwnMods, kFixedRecord},
        MoveCase{"RepairApplyFixingConflicts",
                 [](const CommandRegistry& r) {
                   return test::call_command(r, "repair_apply",
                                             {{"instance", "inst"}, {"ids", {"fix-conflicts"}}});
                 },
                 kFixed, kFixedOwnMods, kFixedRecord},
        MoveCase{
            "TheUpdates",
            [](const CommandRegistry&) {
              return dump_compact(Json(content::apply_updates("inst", {{"modrinth", "LLLL", "mod", "l1"}})));
            },
            "[]",
            {"AAAA-2.0.jar", "BBBB-1.5.jar", "LLLL-1.0.jar", "other.jar"},
            {"mods/AAAA-2.0.jar AAAA pinned", "mods/BBBB-1.5.jar BBBB", "mods/LLLL-1.0.jar LLLL"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The move asked for between the job's holds is refused, naming the instance, and the job ends
// whole: its candidates and swaps land in the folder it began in.
TEST_P(MoveDuringAJob, IsRefusedNamingTheInstanceAndTheJobEndsWhole) {
  const MoveCase& c = GetParam();
  // A crash that names no mod's class: the crash repair goes on to the general fix.
  put("logs/latest.log",
      "[12:00:01] [main/ERROR]: Mixin apply for mod a failed a.mixins.json:TitleMixin from mod a -> "
      "net.minecraft.client.gui.screen.TitleScreen: InvalidInjectionException\n");
  hold("AAAA/versions/a20/AAAA-2.0.jar", a20, 1);
  auto job = std::async(std::launch::async, [&] { return c.run(registry); });
  ASSERT_TRUE(gate.reached());
  std::optional<instances::InstanceJobsHeldOff> move;
  const std::string refusal = test::error_text([&] { move.emplace(); });
  gate.open();
  if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the job never ended";
    std::abort();
  }
  const std::string answer = job.get();
  move.reset();
  EXPECT_EQ(refusal,
            "A job is working on the files of the instance “inst”. Move the data once it has finished.");
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(mods(), c.mods);
  EXPECT_EQ(record(), c.record);
  EXPECT_TRUE(download_folders().empty());
}

// A game started while the page's fix fetched refuses the change, and nothing changes.
TEST_F(FetchWithoutTheInstance, AGameStartedDuringTheFetchRefusesTheChange) {
  hold("AAAA/versions/a20/AAAA-2.0.jar", a20, 2);
  std::atomic<bool> starting{false};
  ScopedServices launching([&](Services& s) {
    s.instances.launching_ids = [&] {
      return starting ? std::vector<std::string>{"inst"} : std::vector<std::string>{};
    };
  });
  auto job = std::async(std::launch::async, [&] {
    return test::call_command(registry, "fix_compat", {{"instance", "inst"}});
  });
  ASSERT_TRUE(gate.reached());
  starting = true;
  gate.open();
  EXPECT_EQ(job.get(),
            "The mods can't be changed while this instance's game is running or starting. Close it first.");
  EXPECT_EQ(mods(), (std::vector<std::string>{"AAAA-2.1.jar", "BBBB-1.5.jar", "other.jar"}));
  EXPECT_EQ(record(), (std::vector<std::string>{"mods/AAAA-2.1.jar AAAA", "mods/BBBB-1.5.jar BBBB"}));
  EXPECT_TRUE(download_folders().empty());
}

}  // namespace
}  // namespace cv::compat
