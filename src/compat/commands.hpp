#pragma once
// The page commands of the compatibility check and fixer.
namespace cv {
class CommandRegistry;
}

namespace cv::compat {

// check_compat and fix_compat.
void register_commands(CommandRegistry& registry);

}  // namespace cv::compat
