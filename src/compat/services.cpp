#include "compat/services.hpp"

#include "compat/check.hpp"
#include "compat/fixer.hpp"
#include "core/services.hpp"

namespace cv::compat {

void register_services() {
  update_services([](Services& s) {
    s.content.fix_mod_compat = [](const std::string& instance) {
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
}

}  // namespace cv::compat
