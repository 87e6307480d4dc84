#pragma once
#include "core/commands.hpp"

namespace cv::media {

// Registers media_state and media_command.
void register_commands(CommandRegistry& registry);

}  // namespace cv::media
