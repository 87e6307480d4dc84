#include "compat/commands.hpp"

#include "compat/check.hpp"
#include "compat/fixer.hpp"
#include "compat/mixin.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "instances/instance.hpp"
#include "launch/registry.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::compat {

namespace {

OrderedJson check_compat_cmd(const Args& a, const CommandContext&) {
  return conflicts_to_json(find_mod_conflicts(scan_fabric_mods(a.text("instance"))));
}

OrderedJson fix_compat_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  // The progress entry is cleared whatever the fix did; its error then goes to the dispatcher,
  // which logs it and answers with its text.
  struct ClearProgress {
    const std::string& id;
    ~ClearProgress() { emit_progress(id, "", 1, 0); }
  } clear{instance};
  return fix_result_to_json(fix_mod_compat(instance));
}

// The game output kept in memory, then the instance's latest.log when it reads as UTF-8 text.
std::string crash_log_text(const std::string& instance) {
  std::string log;
  for (const std::string& line : launch::instance_log_lines(instance)) {
    if (!log.empty()) log += '\n';
    log += line;
  }
  if (!instances::is_valid_instance_id(instance)) return log;
  try {
    std::string file = fs::read_file(instances::game_dir(instance) / "logs" / "latest.log");
    if (text::is_valid_utf8(file)) log += "\n" + file;
  } catch (const std::exception&) {
    // A missing or unreadable log only leaves the text shorter.
  }
  return log;
}

OrderedJson repair_crash_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  struct ClearProgress {
    const std::string& id;
    ~ClearProgress() { emit_progress(id, "", 1, 0); }
  } clear{instance};
  return fix_result_to_json(fix_mixin_crash(instance, crash_log_text(instance)));
}

}  // namespace

void register_commands(CommandRegistry& r) {
  // Both read every jar of the mods folder, so neither runs on the window's thread.
  r.add("check_compat", RunsOn::Task, check_compat_cmd);
  r.add("fix_compat", RunsOn::Task, fix_compat_cmd);
  r.add("repair_crash", RunsOn::Task, repair_crash_cmd);
}

}  // namespace cv::compat
