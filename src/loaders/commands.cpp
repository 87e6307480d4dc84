#include "loaders/commands.hpp"

namespace cv::loaders {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::loaders
