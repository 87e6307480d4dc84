/*
 * Checks the command registry from outside: first which commands exist, where they run and which
 * argument they insist on, then that three of them work on a real folder tree and answer with
 * JSON. Both tests fill a registry of their own through register_commands.
 */
#include "system/commands.hpp"

#include <gtest/gtest.h>

#include "core/user_paths.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

TEST(CoreCommands, RegisteredWithTheirThreadAndArguments) {
  CommandRegistry registry;
  register_commands(registry);
  struct Case {
    std::string name;
    RunsOn runs_on;
    const char* key;  // the one argument read, or null
  };
  const std::vector<Case> cases = {
      {"check_update_manual", RunsOn::Task, nullptr}, {"hardware_info", RunsOn::Task, nullptr},
      {"move_data_dir", RunsOn::Task, "dest"},        {"list_media", RunsOn::Task, "kind"},
      {"delete_media", RunsOn::Main, "path"},         {"fetch_image", RunsOn::Task, "url"},
  };
  // With every listed name found below, equal counts mean that no other command is registered.
  EXPECT_EQ(registry.names().size(), cases.size());
  for (const auto& c : cases) {
    const Command* cmd = registry.find(c.name);
    // Stops the test here, as the lines below dereference the pointer.
    ASSERT_NE(cmd, nullptr) << c.name;
    EXPECT_EQ(cmd->runs_on, c.runs_on) << c.name;
    if (!c.key) continue;
    // Without its argument the body never runs: the request is refused by argument reading.
    try {
      cmd->body(Args(c.name, Json::object()), CommandContext{});
      ADD_FAILURE() << c.name;
    } catch (const ArgError& e) {
      EXPECT_NE(e.text().find(std::string("`") + c.key + "`"), std::string::npos) << e.text();
    }
  }
}

TEST(CoreCommands, BodiesAnswerJson) {
  test::IsolatedHome home;
  CommandRegistry registry;
  register_commands(registry);
  test::write_text(home.data_dir() / "instances/a/instance.json", R"({"id":"a","name":"A"})");
  test::write_text(home.data_dir() / "instances/a/minecraft/screenshots/s.png", "x");

  const auto listed = registry.find("list_media")->body(Args("list_media", {{"kind", "screenshot"}}), {});
  // Exactly one entry, so listed[0] below is the screenshot written above.
  EXPECT_EQ(listed.size(), 1u);
  const auto deleted =
      registry.find("delete_media")->body(Args("delete_media", {{"path", listed[0]["path"]}}), {});
  EXPECT_TRUE(deleted.is_null());
  // The move accepts only a picked folder or a new name directly inside one, so this has to come
  // before it.
  note_user_paths(PickPurpose::DataFolder, {home.root().string()});  // picked in the folder dialog
  const auto moved = registry.find("move_data_dir")
                         ->body(Args("move_data_dir", {{"dest", (home.root() / "moved").string()}}), {});
  EXPECT_TRUE(moved.is_null());
  EXPECT_TRUE(std::filesystem::exists(home.root() / "moved/instances/a/instance.json"));
  // Picks are kept outside the registry and would otherwise carry over into later tests.
  forget_user_paths();
}

}  // namespace
}  // namespace cv::system
