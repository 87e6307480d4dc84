#pragma once
#include "core/commands.hpp"

namespace cv::integrations {

// Registers obs_test.
void register_commands(CommandRegistry& registry);
// Installs Discord and OBS in the services seam for the launch and its exit watcher.
void register_services();

}  // namespace cv::integrations
