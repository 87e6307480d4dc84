#pragma once
// The page command `pvp_stats`.
namespace cv {
class CommandRegistry;
}

namespace cv::pvp {

void register_commands(CommandRegistry& registry);

}  // namespace cv::pvp
