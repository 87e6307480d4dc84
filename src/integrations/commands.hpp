#pragma once
#include "core/commands.hpp"

namespace cv::integrations {

// Registers obs_test.
void register_commands(CommandRegistry& registry);

}  // namespace cv::integrations
