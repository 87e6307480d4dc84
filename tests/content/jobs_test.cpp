// One job changes an instance's files at a time: a content install holds the instance for its
// whole run, so a restore asked for meanwhile waits for it, and each job's result stands whole.
#include <chrono>
#include <future>

#include "backups/backups.hpp"
#include "backups/zip.hpp"
#include "content/install.hpp"
#include "core/json_members.hpp"
#include "fixture.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

class ContentJobs : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  ContentProviders fake;
};

TEST_F(ContentJobs, ARestoreWaitsForAnInstallInProgressAndFollowsItWhole) {
  fake.add_project({{"id", "mod-a"}, {"slug", "mod-a"}, {"title", "Mod A"}});
  const std::string jar = fabric_jar("mod-a", "Mod A", "1.0.0");
  fake.add_version(
      {.id = "mod-a-1", .project_id = "mod-a", .files = {{.name = "mod-a-1.jar", .bytes = jar}}});
  // The file is sent once the test opens the gate: the install is held in the middle of its download.
  Gate gate;
  fake.server.route("GET", "/cdn/data/mod-a/versions/mod-a-1/mod-a-1.jar", [&](const FakeRequest&) {
    gate.pass();
    return FakeResponse{.body = jar, .content_type = "application/java-archive"};
  });
  put("mods/old.jar", "old");
  put("options.txt", "fov:1.0");
  save_tracked_content("inst", {{"mods/old.jar", tracked("old", "Old")}});
  const std::string snapshot = backups::snapshot_instance_zip("inst", backups::kManualLabel);
  const auto as_snapshot = tree_contents(game());
  clock.advance(std::chrono::seconds(1));

  auto install = std::async(std::launch::async, [] {
    return error_text(
        [] { install_content_item("inst", "modrinth", "mod-a", ContentKind::Mod, std::nullopt); });
  });
  ASSERT_TRUE(gate.reached());
  const LogLines log;
  auto restore = std::async(std::launch::async, [&] {
    return error_text([&] { backups::restore_backup_blocking("inst", snapshot); });
  });
  eventually([&] {
    return log.all().find("waiting for another job that changes the files of inst") != std::string::npos ||
           restore.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(restore.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the restore ran beside the install";
  gate.open();
  EXPECT_EQ(install.get(), "<no error>");
  EXPECT_EQ(restore.get(), "<no error>");

  // The restore came second: the instance is the snapshot's, without the installed file or its entry.
  EXPECT_EQ(tree_contents(game()), as_snapshot);
  // Its safety copy holds the install whole: the file and its record entry.
  const OrderedJson list = backups::list_backups("inst");
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0]["label"], backups::kBeforeRestoreLabel);
  const TempDir copy;
  backups::extract_zip(list[0]["file"].get<std::string>(), copy.path());
  EXPECT_EQ(read_text(copy.path() / "mods" / "mod-a-1.jar"), jar);
  const Json record = parse_json(read_text(copy.path() / ".corvane" / "content.json"));
  EXPECT_EQ(text_of(member_or_null(record, "mods/mod-a-1.jar"), "projectId"), "mod-a");
  EXPECT_TRUE(record.contains("mods/old.jar"));
}

}  // namespace
}  // namespace cv::test
