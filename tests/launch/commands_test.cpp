#include "launch/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "instances/store.hpp"
#include "launch/pipeline.hpp"
#include "launch/registry.hpp"
#include "launch_fixture.hpp"

namespace cv::launch {
namespace {

class LaunchCommands : public test::LaunchTest {
 protected:
  LaunchCommands() { register_commands(registry); }
  OrderedJson call(const std::string& name, Json args) {
    const Command* cmd = registry.find(name);
    EXPECT_NE(cmd, nullptr) << name;
    return cmd->body(Args(name, std::move(args)), CommandContext{});
  }
  // Only ArgError becomes text. Another exception passes through and fails the test, so a launch
  // failure can't be mistaken for a rejected argument.
  std::string arg_error(const std::string& name, Json args) {
    try {
      call(name, std::move(args));
    } catch (const ArgError& e) {
      return e.text();
    }
    return "<no error>";
  }
  CommandRegistry registry;
};

TEST_F(LaunchCommands, RunKillAndReadTheLogFromThePage) {
  EXPECT_EQ(registry.find("launch_instance")->runs_on, RunsOn::Task);
  for (const char* inline_cmd : {"running_games", "game_logs", "kill_game", "analyze_crash"})
    EXPECT_EQ(registry.find(inline_cmd)->runs_on, RunsOn::Main) << inline_cmd;

  // An id that never ran is not an error: its log is empty and killing it does nothing.
  EXPECT_EQ(call("game_logs", {{"id", "never"}}), OrderedJson::array());
  EXPECT_EQ(call("kill_game", {{"id", "never"}}), nullptr);
  EXPECT_EQ(arg_error("kill_game", Json::object()),
            "invalid args `id` for command `kill_game`: command kill_game missing required key id");
  EXPECT_EQ(
      arg_error("launch_instance", {{"id", "x"}, {"server", 5}}),
      "invalid args `server` for command `launch_instance`: invalid type: integer `5`, expected a string");

  write_instance("cmd", {{"jvmArgs", "-Dstandin.wait=true"}});
  EXPECT_EQ(call("launch_instance", {{"id", "cmd"}, {"server", nullptr}}), nullptr);
  EXPECT_EQ(call("running_games", Json::object()), OrderedJson::array({"cmd"}));
  // Waiting for this line before the kill guarantees that it is in the log when it is looked up
  // after the exit.
  ASSERT_TRUE(test::eventually([&] { return log_has("cmd", "waiting to be killed"); }));
  EXPECT_EQ(call("kill_game", {{"id", "cmd"}}), nullptr);
  wait_exit("cmd");
  EXPECT_EQ(call("running_games", Json::object()), OrderedJson::array());
  // The lines of the finished game stay readable.
  auto lines = call("game_logs", {{"id", "cmd"}});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "waiting to be killed"), lines.end());
}

// Without any log the answer is a general title and a null crash file. For "oom" the log line is
// pushed by hand, so the analysis is tested without starting a game.
TEST_F(LaunchCommands, AnalyzeCrashOnDemand) {
  auto never = call("analyze_crash", {{"id", "never"}});
  EXPECT_EQ(never["title"], "The game crashed");
  EXPECT_TRUE(never["crashFile"].is_null());
  reset_game_log("oom");
  push_game_log_line("oom", "java.lang.OutOfMemoryError: Java heap space");
  EXPECT_EQ(call("analyze_crash", {{"id", "oom"}})["title"], "Out of memory (RAM)");
  EXPECT_EQ(arg_error("analyze_crash", Json::object()),
            "invalid args `id` for command `analyze_crash`: command analyze_crash missing required key id");
}

TEST_F(LaunchCommands, AnInstanceInUseCannotBeDeleted) {
  register_services();  // the running and launching games, as start-up installs them
  write_instance("busy", {{"jvmArgs", "-Dstandin.wait=true"}});
  // The launch is held halfway by two promises: `entered` reports that it has reached the resource
  // folder lookup, and `release` lets it go on. This makes the short starting phase long enough to
  // test.
  std::promise<void> entered, release;
  auto go = release.get_future().share();
  // Installed after register_services, so that the blocking lookup is the one in place when the
  // launch asks for it.
  ScopedServices hold([&](Services& s) {
    s.app.resource_dir = [&, go] {
      entered.set_value();
      go.wait();
      return std::optional<std::filesystem::path>();
    };
  });
  // The launch needs its own thread, because it blocks until this one calls release.set_value().
  auto launch = std::async(std::launch::async, [] { launch_game("busy", std::nullopt); });
  entered.get_future().wait();
  const std::string refused = "This instance's game is running or starting. Close it first.";
  auto delete_text = [] {
    try {
      instances::delete_instance("busy");
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<deleted>");
  };
  EXPECT_EQ(delete_text(), refused);  // being launched
  release.set_value();
  // Waits for the launch to finish and rethrows its exception if it failed, so the next refusal is
  // due to the running game.
  launch.get();
  EXPECT_EQ(delete_text(), refused);  // running
  kill_game("busy");
  // The kill alone is not enough; the instance is free for deletion once its exit has been
  // reported.
  wait_exit("busy");
  EXPECT_EQ(delete_text(), "<deleted>");
}

}  // namespace
}  // namespace cv::launch
