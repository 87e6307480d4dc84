/*
 * Registers the command that answers with the manifest's game version list, ignoring its arguments
 * and the context.
 */
#include "minecraft/commands.hpp"

#include "minecraft/manifest.hpp"

namespace cv::minecraft {

namespace {

OrderedJson game_versions_cmd(const Args&, const CommandContext&) { return game_versions(); }

}  // namespace

void register_commands(CommandRegistry& registry) {
  registry.add("game_versions", RunsOn::Task, game_versions_cmd);
}

}  // namespace cv::minecraft
