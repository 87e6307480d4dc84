#pragma once
#include "core/commands.hpp"

namespace cv {

// Commands of the application core that are not answered by the dispatcher itself:
// check_update_manual, hardware_info, move_data_dir, list_media, delete_media, fetch_image.
void register_core_commands(CommandRegistry& registry);

}  // namespace cv
