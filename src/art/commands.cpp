#include "art/commands.hpp"

#include "art/art.hpp"

namespace cv::art {

void register_commands(CommandRegistry& registry) {
  registry.add("version_art", RunsOn::Task, [](const Args&, const CommandContext&) -> OrderedJson {
    OrderedJson out = OrderedJson::object();
    for (const auto& [version, entry] : version_art()) out[version] = to_json(entry);
    return out;
  });
}

}  // namespace cv::art
