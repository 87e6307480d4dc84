#include "java/commands.hpp"

namespace cv::java {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::java
