/*
 * Connects the optimizer and the mod assistant to the page's commands and to hidden command-line
 * modes. A command handler reads its arguments by name, passes them to the optimizer and turns the
 * outcome into ordered JSON. The modes take the instance from position 0 and return text. Both
 * ways go through the same plan, apply and undo functions, so they work by the same rules.
 */
#include "optimizer/commands.hpp"

#include "content/install.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/modes.hpp"
#include "optimizer/apply.hpp"
#include "optimizer/catalogue.hpp"
#include "optimizer/modbot.hpp"
#include "optimizer/plan.hpp"
#include "optimizer/undo.hpp"

namespace cv::optimizer {

namespace {

// Clears the progress the content installer showed under the instance, however the work ended.
struct ClearProgress {
  // A reference, so the string must outlive the guard; in apply_cmd the local it names is declared
  // first and therefore destroyed last.
  const std::string& id;
  ~ClearProgress() { emit_progress(id, "", 1, 0); }
};

OrderedJson plan_cmd(const Args& a, const CommandContext&) {
  return plan_to_json(build_optimize_plan(a.text("instance")));
}

OrderedJson instance_cmd(const Args& a, const CommandContext&) {
  return content::install_result_to_json(optimize_instance(a.text("instance")));
}

OrderedJson apply_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::vector<std::string> ids = a.texts("ids");
  const ClearProgress clear{instance};
  return result_to_json(apply_optimize_plan(instance, ids));
}

OrderedJson undo_cmd(const Args& a, const CommandContext&) {
  undo_optimize(a.text("instance"));
  // There is nothing to report on success; a failure leaves as an exception.
  return nullptr;
}

OrderedJson modbot_chat_cmd(const Args& a, const CommandContext&) {
  const std::string mc = a.text("mc");
  const std::string loader = a.text("loader");
  std::vector<Msg> messages;
  try {
    // The rule on repeated keys has to act while the text is read, since the parsed value no
    // longer shows that a key came twice.
    messages = msgs_from_json(a.record("messages", msgs_refuse_repeated_key));
  } catch (const Error& e) {
    // Turned into an argument error so that the message names the argument and the command.
    throw ArgError("messages", a.command(), e.text());
  }
  return modbot_reply_to_json(modbot_chat(mc, loader, messages));
}

OrderedJson modbot_build_cmd(const Args& a, const CommandContext&) {
  const std::string mc = a.text("mc");
  const std::string loader = a.text("loader");
  const std::string name = a.text("name");
  const std::vector<std::string> slugs = a.texts("slugs");
  return instances::instance_to_page(modbot_build(mc, loader, name, slugs));
}

OrderedJson modbot_add_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::vector<std::string> slugs = a.texts("slugs");
  return content::install_result_to_json(modbot_add(instance, slugs));
}

std::string plan_mode(const ModeArgs& args, std::ostream&) {
  return dump_pretty(plan_to_json(build_optimize_plan(args.text(0))));
}

std::string optimize_cli(const ModeArgs& args, std::ostream&) {
  const std::string instance = args.text(0);
  // Both modes share this handler, and only the mode's name tells them apart.
  if (args.mode == "--optimize-undo") {
    undo_optimize(instance);
    return "undone";
  }
  std::vector<std::string> ids;
  // There is no user here to choose, so every change of a fresh plan counts as kept.
  for (const OptimizeChange& c : build_optimize_plan(instance).changes) ids.push_back(c.id);
  return dump_pretty(result_to_json(apply_optimize_plan(instance, ids)));
}

}  // namespace

void register_commands(CommandRegistry& r) {
  // Planning, installing and applying wait for web requests and disk work, so they run as tasks.
  r.add("optimize_plan", RunsOn::Task, plan_cmd);
  r.add("optimize_instance", RunsOn::Task, instance_cmd);
  r.add("optimize_apply", RunsOn::Task, apply_cmd);
  // Local files only, but it may wait for the instance's mods lock held by a fix or repair: not on
  // the window's thread.
  r.add("optimize_undo", RunsOn::Task, undo_cmd);
  r.add("modbot_chat", RunsOn::Task, modbot_chat_cmd);
  r.add("modbot_build", RunsOn::Task, modbot_build_cmd);
  r.add("modbot_add", RunsOn::Task, modbot_add_cmd);
}

void register_modes() {
  register_hidden_mode("--optimize-plan", plan_mode);
  register_hidden_mode("--optimize-apply", optimize_cli);
  register_hidden_mode("--optimize-undo", optimize_cli);
}

}  // namespace cv::optimizer
