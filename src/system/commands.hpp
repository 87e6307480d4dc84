#pragma once
// The launcher's own features that belong to no game subsystem: its update check, the hardware
// display, the data-folder move, the media gallery and image fetching.
#include "core/commands.hpp"

namespace cv::system {

// check_update_manual, hardware_info, move_data_dir, list_media, delete_media, fetch_image.
void register_commands(CommandRegistry& registry);

}  // namespace cv::system
