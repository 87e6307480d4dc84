#pragma once
// The page commands of the compatibility check and fixer.
namespace cv {
class CommandRegistry;
}

namespace cv::compat {

// check_compat, fix_compat and repair_crash.
void register_commands(CommandRegistry& registry);

}  // namespace cv::compat
