#include "integrations/commands.hpp"

#include "integrations/obs.hpp"

namespace cv::integrations {

void register_commands(CommandRegistry& registry) {
  registry.add("obs_test", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return obs_test(); });
}

}  // namespace cv::integrations
