#pragma once
// The optimizer's page commands and hidden command-line modes.
namespace cv {
class CommandRegistry;
}

namespace cv::optimizer {

// optimize_plan, optimize_instance, optimize_apply and optimize_undo; the assistant's modbot_chat,
// modbot_build and modbot_add.
void register_commands(CommandRegistry& registry);
// "--optimize-plan", "--optimize-apply" and "--optimize-undo".
void register_modes();

}  // namespace cv::optimizer
