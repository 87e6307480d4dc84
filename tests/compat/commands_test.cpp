// The compatibility commands as the page calls them.
#include "compat/commands.hpp"

#include <gtest/gtest.h>

#include "content/fixture.hpp"
#include "core/commands.hpp"
#include "core/services.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

// Calls the commands by name with JSON arguments and compares the answers as text. An error comes
// back through the same string, so refusals are compared the same way.
class CompatCommands : public test::ContentTest {
 protected:
  // Registers into the fixture's own registry, so each test starts with a fresh one.
  CompatCommands() { register_commands(registry_); }
  std::string call(const std::string& name, const Json& args) {
    return test::call_command(registry_, name, args);
  }

 private:
  CommandRegistry registry_;
};

TEST_F(CompatCommands, CheckAndFixAnswerAndClearProgress) {
  use_language("en");
  // The instance doesn't exist yet: the check answers with an empty list, where the fix further
  // down reports an error.
  EXPECT_EQ(call("check_compat", {{"instance", "inst"}}), "[]");
  make_instance();
  put("mods/a.jar", test::make_zip({{"fabric.mod.json", R"({"id":"a","version":"1","breaks":{"b":"*"}})"}}));
  put("mods/b.jar", test::make_zip({{"fabric.mod.json", R"({"id":"b","version":"2"})"}}));
  const std::string conflict =
      R"({"declarer":"a","target":"b","kind":"breaks","text":"a 1 doesn't work with b 2"})";
  EXPECT_EQ(call("check_compat", {{"instance", "inst"}}), "[" + conflict + "]");
  // An unsolved conflict is no error: the fix answers normally and lists it under remaining.
  EXPECT_EQ(call("fix_compat", {{"instance", "inst"}}), R"({"fixed":[],"remaining":[)" + conflict + "]}");
  EXPECT_EQ(call("fix_compat", {{"instance", "nope"}}), "Instance nope doesn't exist");
  // Each fix shows its label while it attempts a conflict and ends with a cleared entry.
  std::vector<std::string> progress;
  for (const auto& e : events.named("progress"))
    progress.push_back(e.payload["task"].get<std::string>() + ":" + e.payload["label"].get<std::string>());
  // The entries are "task:label". The first fix gives two, its label and the clearing. The fix of
  // the missing instance gives the clearing alone, as it ends before any conflict is attempted.
  // The checks add none.
  EXPECT_EQ(progress, (std::vector<std::string>{"inst:Fixing mod compatibility", "inst:", "nope:"}));
  EXPECT_TRUE(
      call("check_compat", Json::object()).starts_with("invalid args `instance` for command `check_compat`"));
}

// Both logs lead to the same empty answer, since the mods folder holds no conflict for the general
// fix to mend.
TEST_F(CompatCommands, RepairCrashReadsLatestLog) {
  use_language("en");
  make_instance();
  // Without a captured game or a latest.log the answer is the general fix's.
  EXPECT_EQ(call("repair_crash", {{"instance", "inst"}}), R"({"fixed":[],"remaining":[]})");
  // A mixin failure on a game class finds no owner in the mods folder.
  put("logs/latest.log",
      "Mixin apply for mod examplemod failed examplemod.mixins.json:A from mod examplemod -> "
      "net.minecraft.client.Foo\n");
  EXPECT_EQ(call("repair_crash", {{"instance", "inst"}}), R"({"fixed":[],"remaining":[]})");
  EXPECT_EQ(call("repair_crash", {{"instance", "nope"}}), "Instance nope doesn't exist");
  // One clearing entry for each of the three calls, the failed one included. No conflict was
  // attempted, so no label was shown.
  EXPECT_EQ(events.named("progress").size(), 3u);
}

TEST_F(CompatCommands, FixAndCrashRepairRefusedWhileTheGameRunsOrStarts) {
  use_language("en");
  make_instance();
  // Serves as the list of running games and then as the list of starting ones.
  const auto inst = [] { return std::vector<std::string>{"inst"}; };
  const std::string refused =
      "The mods can't be changed while this instance's game is running or starting. Close it first.";
  // Two commands in two states make four refusals, which the count of progress entries below
  // relies on.
  for (const char* command : {"fix_compat", "repair_crash"}) {
    SCOPED_TRACE(command);
    {
      // The override ends with its block, so the next block has the game starting but not running,
      // and each state is shown to be enough by itself.
      ScopedServices running([&](Services& s) { s.instances.running_ids = inst; });
      EXPECT_EQ(call(command, {{"instance", "inst"}}), refused);
    }
    {
      ScopedServices launching([&](Services& s) { s.instances.launching_ids = inst; });
      EXPECT_EQ(call(command, {{"instance", "inst"}}), refused);
    }
  }
  EXPECT_EQ(events.named("progress").size(), 4u);  // cleared after each refusal too
  // With both overrides gone the same call goes through, so the refusals came from the game's
  // state and not from the instance.
  EXPECT_EQ(call("fix_compat", {{"instance", "inst"}}), R"({"fixed":[],"remaining":[]})");
}

}  // namespace
}  // namespace cv::compat
