#include "clips/mod/commands.hpp"

#include "core/commands.hpp"

namespace cv::clips {

void register_commands(CommandRegistry&) {}

}  // namespace cv::clips
