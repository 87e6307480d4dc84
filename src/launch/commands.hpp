#pragma once
#include "core/commands.hpp"

namespace cv::launch {

// launch_instance, running_games, game_logs, kill_game and analyze_crash.
void register_commands(CommandRegistry& registry);
// The running games for the rest of the launcher, and the "--selftest" mode.
void register_services();

}  // namespace cv::launch
