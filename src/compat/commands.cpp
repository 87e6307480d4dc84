#include "compat/commands.hpp"

#include "compat/check.hpp"
#include "compat/fixer.hpp"
#include "compat/lock.hpp"
#include "compat/mixin.hpp"
#include "compat/repair.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "instances/instance.hpp"
#include "launch/registry.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::compat {

namespace {

// Clears the instance's progress entry whatever the work did; its error then goes to the
// dispatcher, which logs it and answers with its text.
struct ClearProgress {
  const std::string& id;
  ~ClearProgress() { emit_progress(id, "", 1, 0); }
};

// Refused at once while the game runs or starts; the fixers ask again before each change, as they
// hold the instance only then.
void refuse_now(const std::string& instance) {
  auto lock = lock_instance_mods(instance);
  refuse_while_in_use(instance);
}

OrderedJson check_compat_cmd(const Args& a, const CommandContext&) {
  return conflicts_to_json(find_mod_conflicts(scan_fabric_mods(a.text("instance"))));
}

OrderedJson fix_compat_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const ClearProgress clear{instance};
  refuse_now(instance);
  return fix_result_to_json(fix_mod_compat(instance, [&] { refuse_while_in_use(instance); }));
}

// The game output kept in memory, then the end of the instance's latest.log when it reads as UTF-8
// text: a start-up crash ends the log, and a modded game's log can be far too large to hold whole.
std::string crash_log_text(const std::string& instance) {
  std::string log;
  for (const std::string& line : launch::instance_log_lines(instance)) {
    if (!log.empty()) log += '\n';
    log += line;
  }
  if (!instances::is_valid_instance_id(instance)) return log;
  try {
    std::string file = fs::read_lines_bounded(instances::game_dir(instance) / "logs" / "latest.log",
                                              fs::kGameTextReadCap, fs::FileEnd::tail);
    if (text::is_valid_utf8(file)) log += "\n" + file;
  } catch (const std::exception&) {
    // A missing or unreadable log only leaves the text shorter.
  }
  return log;
}

OrderedJson repair_crash_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const ClearProgress clear{instance};
  refuse_now(instance);
  return fix_result_to_json(
      fix_mixin_crash(instance, crash_log_text(instance), [&] { refuse_while_in_use(instance); }));
}

OrderedJson repair_plan_cmd(const Args& a, const CommandContext&) {
  return repair_plan_to_json(plan_repairs(a.text("instance")));
}

OrderedJson repair_apply_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::vector<std::string> ids = a.texts("ids");
  const ClearProgress clear{instance};
  return fix_result_to_json(repair_apply(instance, ids));
}

OrderedJson repair_undo_cmd(const Args& a, const CommandContext&) {
  repair_undo(a.text("instance"));
  return nullptr;
}

}  // namespace

void register_commands(CommandRegistry& r) {
  // The check and the plan read every jar of the mods folder, and the undo copies jars and may
  // wait for a fix of the same instance to end: none of them runs on the window's thread.
  r.add("check_compat", RunsOn::Task, check_compat_cmd);
  r.add("fix_compat", RunsOn::Task, fix_compat_cmd);
  r.add("repair_crash", RunsOn::Task, repair_crash_cmd);
  r.add("repair_plan", RunsOn::Task, repair_plan_cmd);
  r.add("repair_apply", RunsOn::Task, repair_apply_cmd);
  r.add("repair_undo", RunsOn::Task, repair_undo_cmd);
}

}  // namespace cv::compat
