// Modpacks from a provider page: installed while the page waits, or in the background under the
// download manager, against the fake Modrinth and CurseForge.
#include "packs/modpack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "backups/zip.hpp"
#include "content/record.hpp"
#include "core/commands.hpp"
#include "core/modes.hpp"
#include "downloads/manager.hpp"
#include "instances/store.hpp"
#include "net/download.hpp"
#include "settings/settings.hpp"
#include "support/content_fakes.hpp"
#include "support/sandbox.hpp"

namespace cv::packs {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using cv::test::call_command;
using cv::test::ContentProviders;
using cv::test::eventually;
using cv::test::read_text;
using PackFile = ContentProviders::PackFile;

class ModpackTest : public cv::test::Sandbox {
 protected:
  ModpackTest() {
    register_modpack_commands(registry);
    downloads::register_commands(registry);
    // The speed ticker never matters here; it sleeps instead of ticking.
    downloads::set_ticker_wait_for_tests([] { std::this_thread::sleep_for(1h); });
  }
  ~ModpackTest() override {
    eventually([&] { return ended(); });
    downloads::reset_downloads_for_tests();
  }

  void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
  sfs::path instances_dir() const { return home.data_dir() / "instances"; }
  sfs::path download_dir() const { return home.data_dir() / "cache" / "modpack-download"; }
  std::vector<std::string> instance_ids() const {
    std::vector<std::string> out;
    if (sfs::exists(instances_dir()))
      for (const auto& e : sfs::directory_iterator(instances_dir())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every file left under the download folder, and every ".part" file anywhere in the data folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(home.data_dir())) {
      const auto rel = e.path().lexically_relative(home.data_dir()).string();
      if ((rel.rfind("cache/modpack-download/", 0) == 0 && e.is_regular_file()) ||
          e.path().extension() == ".part")
        out.push_back(rel);
    }
    return out;
  }
  sfs::path game(const std::string& id) const { return instances_dir() / id / "minecraft"; }

  // A pack of `n` files of `size` bytes, each of its own letter, and one override.
  Json add_pack(const std::string& id, const std::string& title, int n = 2, size_t size = 1000) {
    std::vector<PackFile> files;
    for (int i = 0; i < n; ++i)
      files.push_back({"mods/m" + std::to_string(i) + ".jar", std::string(size, char('a' + i))});
    return fake.add_modpack(id, id + "-slug", title, files, {{"config/from-" + id + ".txt", id}});
  }
  OrderedJson entry(uint64_t id) const {
    for (const auto& e : downloads::downloads_snapshot())
      if (e["id"] == id) return e;
    return nullptr;
  }
  bool ended() const {
    for (const auto& e : downloads::downloads_snapshot())
      if (e["status"] == "running" || e["status"] == "paused") return false;
    return true;
  }
  // Waits until the entry's task has reported its end (its last announcement).
  void wait_finished(uint64_t id) {
    ASSERT_TRUE(eventually([&] {
      const auto e = entry(id);
      return (e["status"] == "done" || e["status"] == "error" || e["status"] == "canceled") &&
             finished_announced(id);
    }));
  }
  bool finished_announced(uint64_t id) const {
    // finish_download announces after instances-changed; the last list then shows the end.
    for (const auto& ev : events.named("downloads"))
      for (const auto& e : ev.payload)
        if (e["id"] == id && (e["status"] == "done" || e["status"] == "error")) return true;
    return entry(id)["status"] == "canceled" && !events.named("instances-changed").empty();
  }

  // Starts a background download of `slug` and hands back its id and control.
  std::pair<uint64_t, Task> start_held(const std::string& slug) {
    auto ready = std::make_shared<std::promise<Task>>();
    const uint64_t id = downloads::start_download(slug, "modpack", [ready, slug](const Task& c, uint64_t i) {
      ready->set_value(c);
      run_modpack_download("modrinth", slug, std::nullopt, c, i);
    });
    return {id, ready->get_future().get()};
  }

  ContentProviders fake;
  CommandRegistry registry;
};

TEST_F(ModpackTest, InstallModpackMakesTheInstanceAndKeepsNoArchive) {
  add_pack("fo", "Fabulously Optimized");
  const std::string answer = call_command(
      registry, "install_modpack", {{"source", "modrinth"}, {"project", "fo-slug"}, {"version", nullptr}});
  const Json inst = Json::parse(answer);
  EXPECT_EQ(inst["name"], "Fabulously Optimized");
  EXPECT_EQ(inst["mcVersion"], "1.20.1");
  EXPECT_EQ(inst["loader"], "fabric");
  const std::string id = inst["id"];
  EXPECT_EQ(read_text(game(id) / "mods/m0.jar"), std::string(1000, 'a'));
  EXPECT_EQ(read_text(game(id) / "config/from-fo.txt"), "fo");
  EXPECT_EQ(content::load_tracked_content(id).size(), 0u);  // the fake lists no versions for the files
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(events.named("instances-changed").size(), 1u);
}

TEST_F(ModpackTest, FailuresKeepTheirTextsAnnounceAndLeaveNoArchive) {
  // An archive that is no pack: the import fails and the archive goes all the same.
  fake.add_project({{"id", "bad"}, {"slug", "bad"}, {"title", "Bad"}, {"project_type", "modpack"}});
  fake.add_version(
      {.id = "bad-v1", .project_id = "bad", .files = {{.name = "bad.mrpack", .bytes = "not a zip"}}});
  // A CurseForge pack whose author forbids outside downloads.
  Settings settings = current_settings();
  settings.curseforgeKey = "key";
  store_settings(settings);
  fake.add_cf_mod({{"id", 77}, {"name", "Locked"}});
  fake.add_cf_file(77, {{"id", 5}, {"downloadUrl", nullptr}, {"fileName", "locked.zip"}});
  // A pack file the host no longer has.
  fake.add_project({{"id", "gone"}, {"slug", "gone"}, {"title", "Gone"}, {"project_type", "modpack"}});
  const Json gone =
      fake.add_version({.id = "gone-v1", .project_id = "gone", .files = {{.name = "g.mrpack"}}});
  const std::string gone_url = gone["files"][0]["url"];
  fake.server.fail_next("/cdn/data/gone/versions/gone-v1/g.mrpack", 404, 10);
  fake.override_version_list("nope", Json::array());

  struct Case {
    std::string source, project, language, error;
  };
  const std::vector<Case> cases = {
      {"curseforge", "77", "en",
       "This modpack's author disallows downloads outside CurseForge — download the zip in your browser and "
       "import it"},
      {"modrinth", "gone", "en",
       "Downloading the modpack failed: download " + gone_url + ": HTTP 404 Not Found"},
      {"modrinth", "gone", "cs", "Stažení modpacku selhalo: download " + gone_url + ": HTTP 404 Not Found"},
      {"modrinth", "nope", "en", "The modpack has no version"},
  };
  size_t announced = 0;
  for (const auto& c : cases) {
    use_language(c.language);
    EXPECT_EQ(call_command(registry, "install_modpack", {{"source", c.source}, {"project", c.project}}),
              c.error)
        << c.project;
    EXPECT_EQ(events.named("instances-changed").size(), ++announced);
  }
  EXPECT_NE(call_command(registry, "install_modpack", {{"source", "modrinth"}, {"project", "bad"}}), "");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(instance_ids().empty());
}

TEST_F(ModpackTest, AnArchiveLeftByAnEarlierRunIsNeverImported) {
  const Json old = add_pack("old", "Pack");
  add_pack("new", "Pack");  // the same archive name, "Pack 1.0.0.mrpack"
  // A run that was killed between its download and its clean-up left the old pack's archive.
  net::DownloadJob stale;
  stale.url = old["files"][0]["url"];
  stale.dest = download_dir() / "Pack_1.0.0.mrpack";
  net::download_file(stale);

  const auto inst = download_and_import_modpack("modrinth", "new-slug", std::nullopt);
  EXPECT_TRUE(sfs::exists(game(inst.id) / "config/from-new.txt"));
  EXPECT_FALSE(sfs::exists(game(inst.id) / "config/from-old.txt"));
}

TEST_F(ModpackTest, TwoBackgroundDownloadsOfTheSameArchiveNameKeepTheirOwnPacks) {
  add_pack("one", "Pack", 3, 64 * 1024);
  add_pack("two", "Pack", 3, 64 * 1024);
  fake.throttle_pack_files(8 * 1024, 2ms);  // both are still at their files when the other starts
  const uint64_t a = std::stoull(call_command(
      registry, "download_modpack", {{"source", "modrinth"}, {"project", "one-slug"}, {"name", "One"}}));
  const uint64_t b = std::stoull(
      call_command(registry, "download_modpack",
                   {{"source", "modrinth"}, {"project", "two-slug"}, {"version", nullptr}, {"name", "Two"}}));
  wait_finished(a);
  wait_finished(b);
  EXPECT_EQ(entry(a)["status"], "done");
  EXPECT_EQ(entry(b)["status"], "done");
  EXPECT_EQ(entry(a)["done"], 3 * 64 * 1024);
  const auto ids = instance_ids();
  ASSERT_EQ(ids.size(), 2u);
  std::set<std::string> overrides;
  for (const auto& id : ids)
    for (const auto* p : {"one", "two"})
      if (sfs::exists(game(id) / (std::string("config/from-") + p + ".txt"))) overrides.insert(id + ":" + p);
  EXPECT_EQ(overrides.size(), 2u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModpackTest, PauseHoldsTheTransferAndResumeFinishesIt) {
  add_pack("big", "Big", 2, 256 * 1024);
  fake.throttle_pack_files(16 * 1024, 10ms);
  std::atomic<int> paused_looks{0};
  std::atomic<uint64_t> most_while_paused{0};
  auto [id, control] = start_held("big-slug");
  clock.on_sleep = [&, control = control] {
    if (!control.paused()) return;
    ++paused_looks;
    const uint64_t done = control.bytes_done();
    uint64_t seen = most_while_paused;
    while (done > seen && !most_while_paused.compare_exchange_weak(seen, done)) {
    }
  };
  ASSERT_TRUE(eventually([&] { return control.bytes_done() > 0; }));
  EXPECT_EQ(call_command(registry, "download_pause", {{"id", id}}), "null");
  const uint64_t at_pause = control.bytes_done();
  ASSERT_TRUE(eventually([&] { return paused_looks > 200; }));
  EXPECT_EQ(entry(id)["status"], "paused");
  EXPECT_EQ(entry(id)["speed"], 0);
  EXPECT_EQ(entry(id)["total"], 2 * 256 * 1024);
  // At most the read each of the two transfers had under way when the pause came.
  EXPECT_LE(most_while_paused.load(), at_pause + 2 * 128 * 1024);
  EXPECT_LT(most_while_paused.load(), 2u * 256 * 1024);
  for (const auto& s : clock.sleeps_ms()) EXPECT_EQ(s, 200ms);  // the pause's own looks, no retries

  EXPECT_EQ(call_command(registry, "download_resume", {{"id", id}}), "null");
  wait_finished(id);
  EXPECT_EQ(entry(id)["status"], "done");
  EXPECT_EQ(entry(id)["done"], 2 * 256 * 1024);
  ASSERT_EQ(instance_ids().size(), 1u);
  EXPECT_EQ(read_text(game(instance_ids()[0]) / "mods/m1.jar"), std::string(256 * 1024, 'b'));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModpackTest, ACancelledDownloadLeavesNoInstanceNoPartialFileAndIsAnnounced) {
  add_pack("big", "Big", 2, 256 * 1024);
  fake.throttle_pack_files(16 * 1024, 10ms);
  auto [id, control] = start_held("big-slug");
  ASSERT_TRUE(eventually([&] { return control.bytes_done() > 0; }));
  EXPECT_EQ(call_command(registry, "download_cancel", {{"id", id}}), "null");
  wait_finished(id);
  EXPECT_EQ(entry(id)["status"], "canceled");
  EXPECT_EQ(entry(id)["error"], nullptr);
  // The import removed the instance it had begun, and the page was told the list changed.
  EXPECT_TRUE(instance_ids().empty());
  EXPECT_EQ(events.named("instances-changed").size(), 1u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModpackTest, ABackgroundFailureEndsAsAnErrorAndIsAnnounced) {
  use_language("en");
  fake.override_version_list("nope", Json::array());
  const uint64_t id = start_modpack_download("modrinth", "nope", std::nullopt, "Nope");
  wait_finished(id);
  EXPECT_EQ(entry(id)["status"], "error");
  EXPECT_EQ(entry(id)["error"], "The modpack has no version");
  EXPECT_EQ(events.named("instances-changed").size(), 1u);
}

TEST_F(ModpackTest, TheTestModeInstallsExportsAndImportsAgainThenCleansUp) {
  // Sodium is a Modrinth project, so the pack's copy of it is tracked and travels by reference.
  fake.add_project({{"id", "sod"}, {"slug", "sodium"}, {"title", "Sodium"}});
  const std::string jar = cv::test::fabric_jar("sodium", "Sodium", "1.0.0");
  fake.add_version({.id = "sv",
                    .project_id = "sod",
                    .game_versions = {"1.20.1"},
                    .files = {{.name = "sodium.jar", .bytes = jar}}});
  fake.add_modpack("fo", "fo-slug", "Fabulously Optimized",
                   {{"mods/sodium.jar", jar}, {"mods/own.jar", "own"}}, {{"config/a.txt", "a"}});
  register_modpack_mode();
  std::ostringstream out, err;
  EXPECT_EQ(run_hidden_mode({"--modpack-test", "fo-slug"}, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  std::vector<std::string> lines;
  for (std::istringstream in(out.str()); std::getline(in, lines.emplace_back());) {
  }
  std::erase_if(lines, [](const std::string& l) { return l.empty() || l.front() == '['; });  // progress lines
  ASSERT_EQ(lines.size(), 4u) << out.str();
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(install fo-slug: [0-9.]+(s|ms|µs|ns), 1 tracked files)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(export: [0-9.]+(s|ms|µs|ns), [0-9]+ KB)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(re-import: [0-9.]+(s|ms|µs|ns), 1 tracked files)")))
      << lines[2];
  EXPECT_EQ(lines[3], "MODPACK TEST OK");
  EXPECT_TRUE(instance_ids().empty());
  EXPECT_FALSE(sfs::exists(home.data_dir() / "cache" / "modpack-test.zip"));
}

TEST_F(ModpackTest, TheTestModeFailsOnStandardErrorWithExitCodeOne) {
  register_modpack_mode();
  use_language("en");
  fake.override_version_list("fabulously-optimized", Json::array());
  std::ostringstream out, err;
  EXPECT_EQ(run_hidden_mode({"--modpack-test"}, out, err), 1);  // the default slug
  EXPECT_EQ(err.str(), "MODPACK TEST ERROR: The modpack has no version\n");
  EXPECT_EQ(out.str(), "");
}

// A failed run keeps what it made for a look: the instances and the archive. The archive is
// always this run's whole export, also over what an earlier run left under its name.
TEST_F(ModpackTest, AFailingTestModeKeepsItsInstancesAndArchiveAndTheNextRunReplacesIt) {
  // A config file deeper than an imported pack may go: the install writes it and the export carries
  // it, so the re-import refuses the archive.
  std::string deep = "config";
  for (int i = 0; i < 70; ++i) deep += "/d";
  fake.add_modpack("fo", "fo-slug", "Fabulously Optimized",
                   {{"mods/own.jar", "own"}, {deep + "/x.txt", "x"}});
  register_modpack_mode();
  const sfs::path cache = home.data_dir() / "cache";
  const sfs::path archive = cache / "modpack-test.zip";
  cv::test::write_text(archive, "left by a run cut short");
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::ostringstream out, err;
    EXPECT_EQ(run_hidden_mode({"--modpack-test", "fo-slug"}, out, err), 1);
    EXPECT_NE(out.str().find("export: "), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("re-import: "), std::string::npos) << out.str();
    EXPECT_EQ(err.str().rfind("MODPACK TEST ERROR: ", 0), 0u) << err.str();
    const std::vector<std::string> names = backups::zip_entry_names(archive);
    EXPECT_EQ(std::count(names.begin(), names.end(), "corvane.json"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "overrides/mods/own.jar"), 1);
    EXPECT_EQ(instance_ids().size(), run);                  // each run's installed instance stays
    for (const auto& e : sfs::directory_iterator(cache)) {  // no other file of the export
      if (e.is_regular_file()) {
        EXPECT_EQ(e.path(), archive);
      }
    }
  }
}

TEST(SafeArchiveName, KeepsPlainCharactersAndDropsLeadingDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"modpack.mrpack", "modpack.mrpack"},
      {"Fabulously Optimized 5.4.1.mrpack", "Fabulously_Optimized_5.4.1.mrpack"},
      {"../../evil.mrpack", "_.._evil.mrpack"},
      {"..\\..\\evil.zip", "_.._evil.zip"},
      {".hidden.zip", "hidden.zip"},
      {"Život ✓.zip", "_ivot__.zip"},  // one "_" per character, however many bytes it takes
      {"a\xffz.zip", "a_z.zip"},
      {"...", "modpack.zip"},
      {"", "modpack.zip"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(safe_archive_name(name, "modpack.zip"), want) << name;
}

}  // namespace
}  // namespace cv::packs
