/*
 * Publishes the release art as one task-run command, whose result is an object with a member for
 * each version id.
 */
#include "art/commands.hpp"

#include "art/art.hpp"

namespace cv::art {

namespace {

OrderedJson version_art_cmd(const Args&, const CommandContext&) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [version, entry] : version_art()) out[version] = to_json(entry);
  return out;
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  registry.add("version_art", RunsOn::Task, version_art_cmd);
}

}  // namespace cv::art
