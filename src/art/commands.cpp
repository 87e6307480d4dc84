#include "art/commands.hpp"

namespace cv::art {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::art
