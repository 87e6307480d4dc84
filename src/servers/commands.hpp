#pragma once
// The server list's and the server ping's page commands.
namespace cv {
class CommandRegistry;
}

namespace cv::servers {

void register_commands(CommandRegistry& registry);

}  // namespace cv::servers
