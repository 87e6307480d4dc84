#include "integrations/commands.hpp"

#include "core/services.hpp"
#include "core/task.hpp"
#include "integrations/discord.hpp"
#include "integrations/obs.hpp"

namespace cv::integrations {

void register_commands(CommandRegistry& registry) {
  registry.add("obs_test", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return obs_test(); });
}

void register_services() {
  update_services([](Services& s) {
    s.integrations.set_discord_activity = [](const std::optional<DiscordActivity>& activity) {
      try {
        // The Discord exchange blocks on its socket: it runs on the blocking pool.
        run_blocking_and_wait([&] { set_discord_activity(activity); });
      } catch (...) {
        // The launch and the exit watcher go on whatever Discord does.
      }
    };
    s.integrations.obs_request = [](const std::vector<ObsRequest>& requests) {
      if (requests.empty()) return;
      try {
        obs_request(requests);
      } catch (...) {
        // As above: OBS failing never stops a launch or an exit.
      }
    };
  });
}

}  // namespace cv::integrations
