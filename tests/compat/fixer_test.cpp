// The compatibility fixer against the fake Modrinth: swaps that mend a conflict, and the cases
// where it must give up.
#include "compat/fixer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "compat/services.hpp"
#include "content/fixture.hpp"
#include "content/updates.hpp"
#include "core/modes.hpp"
#include "platform/hash.hpp"
#include "support/log_lines.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

namespace sfs = std::filesystem;

// Runs the compatibility fixer on a temporary instance filled with small generated jars, while a
// fake provider lists and serves the other versions. A typical test declares projects and
// versions, puts some of them in the mods folder, then starts the fix directly, through the
// registered services or through the hidden "--compat" mode. It then compares the reported swaps
// and leftover conflicts with the files now in the folder. The last test needs no instance: it
// checks the order in which candidate versions are tried.
class CompatFixer : public test::ContentTest {
 protected:
  test::ContentProviders fake;
  void SetUp() override {
    make_instance();
    use_language("en");
  }
  // A Modrinth version of `project` whose jar carries `jar`; installed as mods/<file> when
  // `installed` is set.
  void version(const std::string& project, const std::string& id, const std::string& number,
               const std::string& date, const std::string& jar, bool installed = false,
               const std::string& type = "release") {
    // The file name starts with the project id, not the mod id in the jar: project AAAA at 2.0
    // gives AAAA-2.0.jar, the name the tests look for after a swap.
    const std::string file = project + "-" + number + ".jar";
    fake.add_version({.id = id,
                      .project_id = project,
                      .version_number = number,
                      .version_type = type,
                      .date = date,
                      .files = {{.name = file, .bytes = jar}}});
    // A version left uninstalled exists only at the provider, as a candidate the fixer may fetch.
    if (!installed) return;
    put("mods/" + file, jar);
    // The key must be the same path the jar was just written to, since this entry is what ties the
    // file to its project and version. A mod without such an entry is left alone by the fixer, as
    // GivesUpOnModsItDidNotInstallFromModrinth shows.
    content::modify_tracked_content("inst", [&](content::TrackedMap& r) {
      auto t = tracked(project, project);
      t.versionId = id;
      r["mods/" + file] = t;
    });
  }
};

// a 2.1 breaks b below 2, and b 1.5 is installed. That b dates from May 2024, so 2.2-beta (April)
// and 2.0 (March) fall within its period and 3.0 (September) does not. Neither of the other two
// declares the break, yet 2.0 must win: releases of the period come before its betas and before
// later versions.
TEST_F(CompatFixer, ReplacesTheDeclarerWithAnOlderReleaseOfTheTargetsPeriod) {
  fake.add_project({{"id", "AAAA"}, {"slug", "a-mod"}, {"title", "A"}});
  fake.add_project({{"id", "BBBB"}, {"slug", "b-mod"}, {"title", "B"}});
  const std::string breaks = R"(,"breaks":{"b":"<2"})";
  version("AAAA", "a21", "2.1", "2024-06-01T00:00:00Z", test::fabric_meta_jar("a", "2.1", breaks), true);
  version("AAAA", "a22b", "2.2-beta", "2024-04-01T00:00:00Z", test::fabric_meta_jar("a", "2.2-beta"), false,
          "beta");
  version("AAAA", "a20", "2.0", "2024-03-01T00:00:00Z", test::fabric_meta_jar("a", "2.0"));
  version("AAAA", "a30", "3.0", "2024-09-01T00:00:00Z", test::fabric_meta_jar("a", "3.0"));
  version("BBBB", "b15", "1.5", "2024-05-01T00:00:00Z", test::fabric_meta_jar("b", "1.5"), true);

  const FixResult r = fix_mod_compat("inst");
  // The line names the mod by the id in its jar, "a", not by project id or title.
  EXPECT_EQ(r.fixed, (std::vector<std::string>{"a: 2.1 \u2192 2.0"}));
  EXPECT_TRUE(r.remaining.empty());
  EXPECT_TRUE(has("mods/AAAA-2.0.jar"));
  EXPECT_FALSE(has("mods/AAAA-2.1.jar"));
  // Only the swapped mod ends up pinned; b, which was merely the target, keeps its entry unpinned.
  for (const auto& [key, entry] : content::load_tracked_content("inst"))
    EXPECT_EQ(entry.pinned, entry.projectId == "AAAA") << key;
  // The arrow is written as raw UTF-8 in the JSON, not as an escape.
  EXPECT_EQ(dump_compact(fix_result_to_json(r)), R"({"fixed":["a: 2.1 → 2.0"],"remaining":[]})");
  // The candidate jars are cached under their SHA-1.
  EXPECT_TRUE(sfs::exists(home.data_dir() / "cache" / "compat" /
                          (hash::sha1_hex(test::fabric_meta_jar("a", "2.0")) + ".jar")));
  // The version filter is the game version and the loader, as JSON arrays.
  const auto listed = fake.targets("/v2/project/AAAA/version");
  // Must stop the test when it fails, because the next check reads the first element.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0],
            "/v2/project/AAAA/version?game_versions=%5B%221.21.1%22%5D&loaders=%5B%22fabric%22%5D");
}

// Both versions of a need b 2 or newer, so going back to a 0.9 would leave the same conflict. The
// fixer then turns to the target, where b 2.0 meets the range although it is newer than the
// installed a.
TEST_F(CompatFixer, ReplacesTheTargetWhenNoDeclarerVersionFits) {
  fake.add_project({{"id", "AAAA"}, {"slug", "a-mod"}, {"title", "A"}});
  fake.add_project({{"id", "BBBB"}, {"slug", "b-mod"}, {"title", "B"}});
  const std::string needs = R"(,"depends":{"b":">=2"})";
  version("AAAA", "a1", "1.0", "2024-06-01T00:00:00Z", test::fabric_meta_jar("a", "1.0", needs), true);
  version("AAAA", "a09", "0.9", "2024-01-01T00:00:00Z", test::fabric_meta_jar("a", "0.9", needs));
  version("BBBB", "b15", "1.5", "2024-05-01T00:00:00Z", test::fabric_meta_jar("b", "1.5"), true);
  version("BBBB", "b20", "2.0", "2024-07-01T00:00:00Z", test::fabric_meta_jar("b", "2.0"));

  const FixResult r = fix_mod_compat("inst");
  EXPECT_EQ(r.fixed, (std::vector<std::string>{"b: 1.5 \u2192 2.0"}));
  EXPECT_TRUE(r.remaining.empty());
  EXPECT_TRUE(has("mods/BBBB-2.0.jar"));
}

TEST_F(CompatFixer, CompatModeWithoutALogPrintsTheGeneralFix) {
  fake.add_project({{"id", "AAAA"}, {"slug", "a-mod"}, {"title", "A"}});
  fake.add_project({{"id", "BBBB"}, {"slug", "b-mod"}, {"title", "B"}});
  version("AAAA", "a21", "2.1", "2024-06-01T00:00:00Z",
          test::fabric_meta_jar("a", "2.1", R"(,"breaks":{"b":"<2"})"), true);
  version("AAAA", "a20", "2.0", "2024-03-01T00:00:00Z", test::fabric_meta_jar("a", "2.0"));
  version("BBBB", "b15", "1.5", "2024-05-01T00:00:00Z", test::fabric_meta_jar("b", "1.5"), true);
  ScopedServices keep([](Services&) {});
  // The hidden modes are shared by the whole process, so they are emptied before registering and
  // again at the end, keeping this test's modes out of the others.
  clear_hidden_modes_for_tests();
  register_services();
  std::ostringstream out, err;
  EXPECT_EQ(run_hidden_mode({"--compat", "inst"}, out, err), 0);
  // The conflict is printed as it stood before the swap, hence b 1.5 against a 2.1, followed by
  // the outcome. The text is compared whole, so spacing and trailing commas count.
  EXPECT_EQ(out.str(),
            "before: [\n    Conflict {\n        declarer: \"a\",\n        target: \"b\",\n        kind: "
            "\"breaks\",\n"
            "        text: \"a 2.1 doesn't work with b 1.5\",\n    },\n]\n"
            "fixed: [\"a: 2.1 \u2192 2.0\"]\n"
            "remaining: []\n");
  EXPECT_EQ(err.str(), "");
  clear_hidden_modes_for_tests();
}

// Updates hold the instance's mods for their snapshot and to put each file in place, not while
// the file is on its way: a fix asked for meanwhile (a launch's) runs at once on the mods as they
// are, and the updates' own fix then mends what the new version brought.
TEST_F(CompatFixer, AFixDuringTheUpdatesDownloadRunsAtOnceAndTheirOwnFixMendsWhatTheyBrought) {
  fake.add_project({{"id", "AAAA"}, {"slug", "a-mod"}, {"title", "A"}});
  version("AAAA", "a1", "1.0", "2024-03-01T00:00:00Z", test::fabric_meta_jar("a", "1.0"), true);
  // Kept in a variable because the route below must send the same bytes the version is registered
  // with.
  const std::string jar = test::fabric_meta_jar("a", "2.0", R"(,"breaks":{"b":"*"})");
  version("AAAA", "a2", "2.0", "2024-06-01T00:00:00Z", jar);
  // The update brings a conflict with b, which a fix mends by taking a back to 1.0.
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  // The new file is sent once the test opens the gate: the updates are held mid-download.
  test::Gate gate;
  fake.server.route("GET", "/cdn/data/AAAA/versions/a2/AAAA-2.0.jar", [&](const test::FakeRequest&) {
    gate.pass();
    return test::FakeResponse{.body = jar, .content_type = "application/java-archive"};
  });
  ScopedServices keep([](Services&) {});
  // The fix below is called through services(), so the functions have to be registered before
  // either thread starts.
  register_services();

  auto updates = std::async(std::launch::async, [] {
    return content::apply_updates("inst", {{"modrinth", "AAAA", "mod", "a2"}});
  });
  // From here the updates are known to be inside the download, so the fix started next really
  // overlaps it.
  ASSERT_TRUE(gate.reached());
  // Created before the fix starts, so that a message about waiting can't be missed.
  const test::LogLines log;
  auto fix = std::async(std::launch::async, [] { return services().content.fix_mod_compat("inst"); });
  // Ends on either outcome, the fix finishing or the log saying it is waiting, so a fix that
  // blocks is reported by the next check without sitting out a timeout.
  test::eventually([&] {
    return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
           fix.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(fix.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "a fix waited for the updates' download";
  // The gate has to open before the futures are read: the updates can't end until it does, and a
  // fix that waited for them would block get() as well.
  gate.open();
  // A future from std::async joins its thread when destroyed, so leaving the test with the updates
  // stuck would hang it. The wait is bounded and ends the process instead.
  if (updates.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the updates never ended";
    std::abort();  // their thread can never be joined
  }
  // The fix meanwhile found nothing to mend; the updates' own fix mended what they brought.
  const cv::FixResult other = fix.get();
  EXPECT_TRUE(other.fixed.empty());
  EXPECT_TRUE(other.remaining.empty());
  EXPECT_EQ(updates.get(), std::vector<std::string>{});
  // a went from 1.0 to 2.0 and back within the one apply_updates call, so the old file is present
  // again and the new one gone.
  EXPECT_TRUE(has("mods/AAAA-1.0.jar"));
  EXPECT_FALSE(has("mods/AAAA-2.0.jar"));
}

// Neither side can be swapped: a.jar has no tracked entry and b.jar is tracked as coming from
// curseforge. The conflict is returned in remaining and both files stay.
TEST_F(CompatFixer, GivesUpOnModsItDidNotInstallFromModrinth) {
  put("mods/a.jar", test::fabric_meta_jar("a", "1", R"(,"breaks":{"b":"*"})"));
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  content::save_tracked_content("inst", {{"mods/b.jar", tracked("BBBB", "B", "curseforge")}});
  const FixResult r = fix_mod_compat("inst");
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_EQ(r.remaining, (std::vector<Conflict>{{"a", "b", "breaks", "a 1 doesn't work with b 1"}}));
  EXPECT_TRUE(has("mods/a.jar"));
  EXPECT_TRUE(has("mods/b.jar"));
}

TEST_F(CompatFixer, OtherLoadersAndMissingInstances) {
  put("mods/a.jar", test::fabric_meta_jar("a", "1", R"(,"breaks":{"b":"*"})"));
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  make_instance("forge", "1.21.1", "forge");
  put("mods/a.jar", test::fabric_meta_jar("a", "1", R"(,"breaks":{"b":"*"})"), "forge");
  put("mods/b.jar", test::fabric_meta_jar("b", "1"), "forge");
  const FixResult r = fix_mod_compat("forge");
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_TRUE(r.remaining.empty());
  // The scan does find the conflict in these jars, so the empty result above comes from the fixer
  // passing over a forge instance, not from a lack of conflicts.
  EXPECT_EQ(find_mod_conflicts(scan_fabric_mods("forge")).size(), 1u);
  try {
    fix_mod_compat("nope");
    // Reached only if the call returned normally; a missing instance must be an Error, not an
    // empty result.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Instance nope doesn't exist");
  }
}

TEST(CandidateOrder, PeriodReleasesFirstThenTheRest) {
  const Json a = {{"id", "a"}, {"date_published", "2024-01"}, {"version_type", "beta"}};
  const Json b = {{"id", "b"}, {"date_published", "2024-02"}, {"version_type", "release"}};
  const Json c = {{"id", "c"}, {"date_published", "2024-03"}, {"version_type", "release"}};
  const Json d = {{"id", "d"}, {"date_published", "2024-09"}, {"version_type", "release"}};
  // Has neither date nor type, so it can't be placed in any period.
  const Json e = {{"id", "e"}};
  auto ids = [](const std::vector<Json>& v) {
    std::string s;
    for (const Json& j : v) s += j["id"].get<std::string>();
    return s;
  };
  // With 2024-03 as the limit, c (the same month still counts) and b come first as releases,
  // newest first, then the beta a. The later d and the undated e follow in the order they were
  // given.
  EXPECT_EQ(ids(order_candidate_versions({d, a, e, b, c}, std::string("2024-03"))), "cbade");
  // Without a date to compare with, the list keeps its given order.
  EXPECT_EQ(ids(order_candidate_versions({d, a, e, b, c}, std::nullopt)), "daebc");
}

}  // namespace
}  // namespace cv::compat
