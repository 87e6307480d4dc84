// The optimizer's commands as the page calls them.
#include "optimizer/commands.hpp"

#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "optimizer/fixture.hpp"

namespace cv::optimizer {
namespace {

// Calls the optimizer's commands by name with JSON arguments through a registry, and compares the
// text they answer with. One test walks through plan, apply and undo in that order, since the undo
// needs the apply's backup, and then installs from the catalogue.
class OptimizerCommands : public test::OptimizerTest {
 protected:
  OptimizerCommands() { register_commands(registry_); }
  std::string call(const std::string& name, const Json& args) {
    return test::call_command(registry_, name, args);
  }

 private:
  CommandRegistry registry_;
};

TEST_F(OptimizerCommands, PlanApplyUndoAndTheCatalogueInstall) {
  use_machine(8, 16384);
  // Matches the plan's own figure for this machine, so no memory change joins the frame limit.
  instances::modify_instance("inst", [](instances::Instance& i) { i.ramMb = 6144; });
  put("options.txt", "maxFps:120\n");
  EXPECT_EQ(
      call("optimize_plan", {{"instance", "inst"}}),
      R"({"tier":"mid","hardware":"8 CPU threads, 16 GB RAM","changes":[{"id":"opt:maxFps=260","group":"video",)"
      R"("title":"FPS limit","detail":"","from":"120 FPS","to":"Unlimited"}],"undoAvailable":false})");
  EXPECT_EQ(call("optimize_apply", {{"instance", "inst"}, {"ids", {"opt:maxFps=260"}}}),
            R"({"applied":["opt:maxFps"],"installed":[],"unavailable":[]})");
  EXPECT_EQ(call("optimize_undo", {{"instance", "inst"}}), "null");
  // A failed command answers with its error text, here because the first undo used up the backup.
  EXPECT_EQ(call("optimize_undo", {{"instance", "inst"}}), "Nothing to undo");
  // "ids" has no default here: leaving it out is an error and not a request for the whole plan.
  EXPECT_TRUE(call("optimize_apply", {{"instance", "inst"}})
                  .starts_with("invalid args `ids` for command `optimize_apply`"));
  // Every apply clears the instance's progress entry, whatever it did.
  EXPECT_EQ(events.named("progress").size(), 1u);

  offer("sodium", "Sodium");
  const Json installed = parse_json(call("optimize_instance", {{"instance", "inst"}}));
  EXPECT_EQ(installed["installed"].size(), 1u) << installed.dump();
  EXPECT_TRUE(has("mods/sodium-1.0.0.jar") || !content::load_tracked_content("inst").empty());
  // A second instance, so the vanilla refusal is tested without touching the first.
  make_instance("van", "1.21.1", "vanilla");
  EXPECT_EQ(call("optimize_instance", {{"instance", "van"}}),
            "Optimization mods need Fabric, Quilt, Forge or NeoForge.");
}

}  // namespace
}  // namespace cv::optimizer
