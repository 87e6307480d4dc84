#include "skinlib/commands.hpp"

namespace cv::skinlib {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::skinlib
