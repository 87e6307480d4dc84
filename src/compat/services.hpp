#pragma once
// Puts the compatibility check and fixer behind the launch's seam (core/services.hpp).

namespace cv::compat {

// Replaces content.fix_mod_compat and content.scan_fabric_mods and provides the "--compat" mode.
// Called once at start-up.
void register_services();

}  // namespace cv::compat
