#pragma once
#include "core/commands.hpp"

namespace cv::java {

// Registers this module's page commands.
void register_commands(CommandRegistry& registry);

}  // namespace cv::java
