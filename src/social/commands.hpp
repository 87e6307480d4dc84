#pragma once
// The social client's page commands, its part of the services seam and the "--social-test" mode.
namespace cv {
class CommandRegistry;
}

namespace cv::social {

void register_commands(CommandRegistry& registry);
// Installs the real social members of the services seam (src/bridge installs the bridge's).
void register_services();
void register_modes();

}  // namespace cv::social
