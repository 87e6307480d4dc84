/*
 * Registers the loader_versions command, which runs as a task and answers with a JSON array in the
 * order list_loader_versions gives for that loader and game.
 */
#include "loaders/commands.hpp"

#include "loaders/versions.hpp"

namespace cv::loaders {

void register_commands(CommandRegistry& registry) {
  registry.add("loader_versions", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string loader = a.text("loader");
    const std::string game = a.text("game");
    OrderedJson out = OrderedJson::array();
    for (const auto& v : list_loader_versions(loader, game)) out.push_back(to_json(v));
    return out;
  });
}

}  // namespace cv::loaders
