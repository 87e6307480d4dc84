#pragma once
// The packs' page commands (share_code, import_code, export_pack, import_pack), the overrides
// move other modules reach through the services seam, and the hidden mode "--import".
#include "core/commands.hpp"

namespace cv::packs {

void register_commands(CommandRegistry& r);
void register_services();

}  // namespace cv::packs
