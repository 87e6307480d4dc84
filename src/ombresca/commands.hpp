#pragma once
#include "core/commands.hpp"

namespace cv::ombresca {

// Registers ombresca_status, ombresca_connect, ombresca_disconnect, ombresca_call and
// open_music_app.
void register_commands(CommandRegistry& registry);
// Installs the start-up auto-connect in the services seam.
void register_services();

}  // namespace cv::ombresca
