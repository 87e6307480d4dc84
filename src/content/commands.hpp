#pragma once
// The content module's page commands, its members of the services seam (content scan, switching,
// installs) and the "--install" hidden mode.
#include "core/commands.hpp"

namespace cv::content {

void register_commands(CommandRegistry& registry);
// Fills the content group of the services seam and registers the "--install" mode.
void register_services();

}  // namespace cv::content
