#include "auth/commands.hpp"

namespace cv::auth {

void register_commands(CommandRegistry& /*registry*/) {}

}  // namespace cv::auth
