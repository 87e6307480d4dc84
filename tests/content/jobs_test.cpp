// A content install holds the instance only to put its files in place: its downloads go into a
// folder of the launcher's own, so a toggle, a removal, a restore or a deletion asked for while a
// file is on its way goes ahead at once, and the install then ends whole on what it finds.
#include <chrono>
#include <functional>
#include <future>

#include "backups/backups.hpp"
#include "backups/zip.hpp"
#include "content/install.hpp"
#include "content/local.hpp"
#include "content/updates.hpp"
#include "core/json_members.hpp"
#include "fixture.hpp"
#include "instances/files_lock.hpp"
#include "instances/store.hpp"
#include "platform/scratch.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

template <typename T>
bool ready(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class ContentJobs : public ContentTest {
 protected:
  void SetUp() override {
    make_instance();
    // Mod A needs Lib B; A's file is sent once the test opens the gate, so the install is held in
    // the middle of its download.
    fake.add_project({{"id", "mod-a"}, {"slug", "mod-a"}, {"title", "Mod A"}});
    fake.add_project({{"id", "lib-b"}, {"slug", "lib-b"}, {"title", "Lib B"}});
    fake.add_version({.id = "mod-a-1",
                      .project_id = "mod-a",
                      .files = {{.name = "mod-a-1.jar", .bytes = jar_a}},
                      .dependencies = Json::array({ContentProviders::dependency("lib-b")})});
    fake.add_version(
        {.id = "lib-b-1", .project_id = "lib-b", .files = {{.name = "lib-b.jar", .bytes = jar_b}}});
  }

  // Holds the download of `path` under the fake's CDN until the gate opens.
  void hold(const std::string& path, const std::string& bytes) {
    fake.server.route("GET", "/cdn/data/" + path, [this, bytes](const FakeRequest&) {
      gate.pass();
      return FakeResponse{.body = bytes, .content_type = "application/java-archive"};
    });
  }

  std::future<std::string> install_async(std::optional<std::string> version = std::nullopt) {
    return std::async(std::launch::async, [version] {
      return error_text(
          [&] { install_content_item("inst", "modrinth", "mod-a", ContentKind::Mod, version); });
    });
  }

  // Runs `fn` beside the held install: its error text once it ended, or nothing as soon as it
  // waits for the instance instead (it is then kept, to end once the install lets go).
  std::optional<std::string> at_once(std::function<void()> fn) {
    waiting.push_back(std::async(std::launch::async, [fn = std::move(fn)] { return error_text(fn); }));
    auto& job = waiting.back();
    eventually([&] {
      return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
             ready(job);
    });
    if (!ready(job)) return std::nullopt;
    std::string text = job.get();
    waiting.pop_back();
    return text;
  }
  std::vector<std::string> names(const sfs::path& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : sfs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> record_keys() const {
    std::vector<std::string> out;
    for (const auto& [key, t] : load_tracked_content("inst")) out.push_back(key + " " + t.projectId);
    return out;
  }
  // The download folders the installs left in the cache.
  std::vector<std::string> download_folders() const {
    std::vector<std::string> out;
    for (const auto& n : names(home.data_dir() / "cache"))
      if (n.find("content-download-") != std::string::npos) out.push_back(n);
    return out;
  }

  ContentProviders fake;
  const std::string jar_a = fabric_jar("mod-a", "Mod A", "1.0.0");
  const std::string jar_b = fabric_jar("lib-b", "Lib B", "1.0.0");
  Gate gate;
  const LogLines log;
  std::vector<std::future<std::string>> waiting;  // ended in TearDown, after the gate opened
  void TearDown() override {
    gate.open();
    for (auto& w : waiting) w.get();
  }
};

TEST_F(ContentJobs, AToggleAndARemovalDuringAHeldDownloadApplyAtOnceAndTheInstallEndsWhole) {
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", jar_a);
  put("mods/old.jar", "old");
  put("mods/other.jar", "other");
  save_tracked_content("inst",
                       {{"mods/old.jar", tracked("old", "Old")}, {"mods/other.jar", tracked("other")}});

  auto install = install_async();
  ASSERT_TRUE(gate.reached());
  // Nothing of the install is in the instance while its files are on their way.
  EXPECT_EQ(names(game() / "mods"), (std::vector<std::string>{"old.jar", "other.jar"}));
  EXPECT_EQ(at_once([] { set_content_enabled("inst", "mod", "old.jar", false); }), "<no error>")
      << "the toggle waited for the download";
  EXPECT_EQ(at_once([] { remove_content("inst", "mod", "other.jar"); }), "<no error>")
      << "the removal waited for the download";
  EXPECT_EQ(names(game() / "mods"), (std::vector<std::string>{"old.jar.disabled"}));
  gate.open();
  EXPECT_EQ(install.get(), "<no error>");

  // The install put its files beside what the changes left, and recorded them in the record as the
  // changes left it: the removed entry stays gone.
  EXPECT_EQ(names(game() / "mods"),
            (std::vector<std::string>{"lib-b.jar", "mod-a-1.jar", "old.jar.disabled"}));
  EXPECT_EQ(read_text(game() / "mods" / "mod-a-1.jar"), jar_a);
  EXPECT_EQ(record_keys(),
            (std::vector<std::string>{"mods/lib-b.jar lib-b", "mods/mod-a-1.jar mod-a", "mods/old.jar old"}));
  EXPECT_TRUE(download_folders().empty());
}

TEST_F(ContentJobs, TheDataFolderIsNotMovedFromUnderAHeldDownload) {
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", jar_a);
  auto install = install_async();
  ASSERT_TRUE(gate.reached());
  // The install holds no instance while it fetches, yet the move that would take the folder its
  // files go to is refused, naming the instance.
  const auto move_refusal = [] {
    try {
      const instances::InstanceJobsHeldOff move;
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<moved>");
  };
  EXPECT_EQ(move_refusal(), "Na instanci „inst“ právě běží práce se soubory. Přesuň data, až skončí.");
  gate.open();
  EXPECT_EQ(install.get(), "<no error>");
  EXPECT_EQ(move_refusal(), "<moved>");
  {
    // And an install asked for while a move runs is refused before it fetches anything.
    const instances::InstanceJobsHeldOff move;
    EXPECT_EQ(install_async().get(), "Složka s daty se právě přesouvá, zkus to znovu, až přesun skončí.");
  }
}

TEST_F(ContentJobs, ARestoreDuringAHeldDownloadGoesFirstAndTheInstallFollowsItWhole) {
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", jar_a);
  put("mods/old.jar", "old");
  put("options.txt", "fov:1.0");
  save_tracked_content("inst", {{"mods/old.jar", tracked("old", "Old")}});
  const std::string snapshot = backups::snapshot_instance_zip("inst", backups::kManualLabel);
  clock.advance(std::chrono::seconds(1));
  put("mods/later.jar", "later");
  modify_tracked_content("inst", [](TrackedMap& r) { r["mods/later.jar"] = tracked("later"); });

  auto install = install_async();
  ASSERT_TRUE(gate.reached());
  EXPECT_EQ(at_once([&] { backups::restore_backup_blocking("inst", snapshot); }), "<no error>")
      << "the restore waited for the download";
  gate.open();
  EXPECT_EQ(install.get(), "<no error>");

  // The install went into the restored instance and its record.
  EXPECT_EQ(names(game() / "mods"), (std::vector<std::string>{"lib-b.jar", "mod-a-1.jar", "old.jar"}));
  EXPECT_EQ(read_text(game() / "options.txt"), "fov:1.0");
  EXPECT_EQ(record_keys(),
            (std::vector<std::string>{"mods/lib-b.jar lib-b", "mods/mod-a-1.jar mod-a", "mods/old.jar old"}));
  // The restore's safety copy holds the instance as it stood, without a trace of the download.
  const OrderedJson list = backups::list_backups("inst");
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0]["label"], backups::kBeforeRestoreLabel);
  const TempDir copy;
  backups::extract_zip(list[0]["file"].get<std::string>(), copy.path());
  EXPECT_EQ(names(copy.path() / "mods"), (std::vector<std::string>{"later.jar", "old.jar"}));
  const Json record = parse_json(read_text(copy.path() / ".corvane" / "content.json"));
  EXPECT_TRUE(record.contains("mods/later.jar"));
  EXPECT_FALSE(record.contains("mods/mod-a-1.jar"));
  EXPECT_TRUE(download_folders().empty());
}

TEST_F(ContentJobs, AnInstanceDeletedDuringAHeldDownloadGetsNothing) {
  use_language("en");
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", jar_a);
  auto install = install_async();
  ASSERT_TRUE(gate.reached());
  EXPECT_EQ(at_once([] { instances::delete_instance("inst"); }), "<no error>")
      << "the deletion waited for the download";
  gate.open();
  EXPECT_EQ(install.get(), "Instance inst doesn't exist");
  // No folder of the instance came back, the fetched files are gone and the progress is cleared.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(home.data_dir() / "instances" / "inst")));
  EXPECT_TRUE(download_folders().empty());
  const auto progress = events.named("progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(dump_compact(progress.back().payload), R"({"task":"inst","label":"","done":1,"total":0})");
}

// The requested version is in place when the install looks, so only its dependency is fetched;
// the user removes the file meanwhile, and the install fetches it before it puts anything in place.
TEST_F(ContentJobs, AFileThatCouldStayButWentMeanwhileIsFetchedBeforeItIsPutInPlace) {
  hold("lib-b/versions/lib-b-1/lib-b.jar", jar_b);
  put("mods/mod-a-1.jar", jar_a);
  save_tracked_content("inst", {{"mods/mod-a-1.jar", tracked("mod-a", "Mod A")}});

  auto install = install_async("mod-a-1");
  ASSERT_TRUE(gate.reached());
  EXPECT_TRUE(fake.targets("/cdn/data/mod-a/").empty());
  EXPECT_EQ(at_once([] { remove_content("inst", "mod", "mod-a-1.jar"); }), "<no error>")
      << "the removal waited for the download";
  EXPECT_FALSE(has("mods/mod-a-1.jar"));
  gate.open();
  EXPECT_EQ(install.get(), "<no error>");

  EXPECT_EQ(fake.targets("/cdn/data/mod-a/").size(), 1u);
  EXPECT_EQ(read_text(game() / "mods" / "mod-a-1.jar"), jar_a);
  EXPECT_EQ(read_text(game() / "mods" / "lib-b.jar"), jar_b);
  EXPECT_EQ(record_keys(), (std::vector<std::string>{"mods/lib-b.jar lib-b", "mods/mod-a-1.jar mod-a"}));
}

// An update whose mod the user removes while the new version is on its way leaves the mod removed
// (nor its dependencies brought in), and says so among its problems.
TEST_F(ContentJobs, AModRemovedDuringItsUpdatesDownloadStaysRemoved) {
  use_language("en");
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", jar_a);
  put("mods/mod-a-0.jar", "old a");
  put("mods/other.jar", "other");
  save_tracked_content(
      "inst", {{"mods/mod-a-0.jar", tracked("mod-a", "Mod A")}, {"mods/other.jar", tracked("other")}});

  auto updates = std::async(std::launch::async, [] {
    return apply_updates("inst", {{"modrinth", "mod-a", "mod", "mod-a-1"}});
  });
  ASSERT_TRUE(gate.reached());
  EXPECT_EQ(at_once([] { remove_content("inst", "mod", "mod-a-0.jar"); }), "<no error>")
      << "the removal waited for the download";
  gate.open();
  EXPECT_EQ(updates.get(), std::vector<std::string>{"mod-a: removed during the update, so it stays removed"});
  EXPECT_EQ(names(game() / "mods"), std::vector<std::string>{"other.jar"});
  EXPECT_EQ(record_keys(), std::vector<std::string>{"mods/other.jar other"});
  EXPECT_TRUE(download_folders().empty());
}

// A run ended in the middle of a download leaves its folder in the cache; the next start removes it,
// and leaves alone the folder of an install still running.
TEST_F(ContentJobs, TheStartRemovesDownloadFoldersAnEndedRunLeft) {
  const sfs::path cache = home.data_dir() / "cache";
  write_text(cache / "content-download-ended" / "0", "half a jar");
  const fs::ScratchDir running(cache, "content-download-");
  sweep_download_folders();
  EXPECT_EQ(download_folders(), std::vector<std::string>{running.path().filename().string()});
}

}  // namespace
}  // namespace cv::test
