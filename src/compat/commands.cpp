#include "compat/commands.hpp"

#include "compat/check.hpp"
#include "compat/fixer.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"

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

}  // namespace

void register_commands(CommandRegistry& r) {
  // Both read every jar of the mods folder, so neither runs on the window's thread.
  r.add("check_compat", RunsOn::Task, check_compat_cmd);
  r.add("fix_compat", RunsOn::Task, fix_compat_cmd);
}

}  // namespace cv::compat
