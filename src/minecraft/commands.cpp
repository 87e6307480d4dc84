#include "minecraft/commands.hpp"

#include "minecraft/manifest.hpp"

namespace cv::minecraft {

void register_commands(CommandRegistry& registry) {
  registry.add("game_versions", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return game_versions(); });
}

}  // namespace cv::minecraft
