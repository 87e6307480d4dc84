#include "minecraft/commands.hpp"

namespace cv::minecraft {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::minecraft
