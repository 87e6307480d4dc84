#pragma once
#include "core/commands.hpp"

namespace cv::ombresca {

// Registers ombresca_status, ombresca_connect, ombresca_disconnect, ombresca_call and
// open_music_app.
void register_commands(CommandRegistry& registry);

}  // namespace cv::ombresca
