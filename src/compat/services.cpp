#include "compat/services.hpp"

#include <ostream>

#include "compat/check.hpp"
#include "compat/fixer.hpp"
#include "compat/mixin.hpp"
#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/services.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::compat {

namespace {

// "--compat <instance> [crash log]": the conflicts before, then the crash fix when the log reads
// as UTF-8 text, else the general fix.
std::string compat_mode(const ModeArgs& args, std::ostream& out) {
  const std::string instance = args.text(0);
  out << "before: " << print::conflict_list_of(find_mod_conflicts(scan_fabric_mods(instance))) << "\n";
  std::optional<std::string> log;
  if (args.at(1)) {
    try {
      std::string text = fs::read_file(*args.at(1));
      if (text::is_valid_utf8(text)) log = std::move(text);
    } catch (const std::exception&) {
      // An unreadable log is no error: the mode fixes compatibility instead.
    }
  }
  // The fixers hold the instance themselves, only while they scan and put new versions in place.
  const FixResult r = log ? fix_mixin_crash(instance, *log) : fix_mod_compat(instance);
  out << "fixed: " << print::list(r.fixed) << "\n";
  out << "remaining: " << print::conflict_list_of(r.remaining) << "\n";
  return "";
}

}  // namespace

void register_services() {
  update_services([](Services& s) {
    s.content.fix_mod_compat = [](const std::string& instance) {
      // The fixer holds the instance while it scans and puts a new version in place, not while it
      // asks Modrinth or downloads: a launch waits for a fix or repair from the page changing the
      // same mods, and a toggle meanwhile goes ahead.
      const FixResult r = fix_mod_compat(instance);
      cv::FixResult out;
      out.fixed = r.fixed;
      out.remaining = conflicts_to_json(r.remaining);
      return out;
    };
    s.content.scan_fabric_mods = [](const std::string& instance) {
      FabricModIndex out;
      for (const auto& [key, mod] : scan_fabric_mods(instance)) out[key].push_back({mod.info.id, mod.file});
      return out;
    };
  });
  register_hidden_mode("--compat", compat_mode);
}

}  // namespace cv::compat
