#pragma once
// The page commands of the compatibility check and fixer.
namespace cv {
class CommandRegistry;
}

namespace cv::compat {

// check_compat, fix_compat, repair_crash, repair_plan, repair_apply and repair_undo.
void register_commands(CommandRegistry& registry);

}  // namespace cv::compat
