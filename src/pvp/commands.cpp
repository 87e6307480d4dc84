/*
 * Registers one command that ignores its arguments and answers with the totals freshly read from
 * disk.
 */
#include "pvp/commands.hpp"

#include "core/commands.hpp"
#include "pvp/stats.hpp"

namespace cv::pvp {

void register_commands(CommandRegistry& registry) {
  registry.add("pvp_stats", RunsOn::Main,
               [](const Args&, const CommandContext&) { return to_ordered(read_pvp_stats()); });
}

}  // namespace cv::pvp
