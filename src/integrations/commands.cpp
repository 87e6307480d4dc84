#include "integrations/commands.hpp"

#include "core/services.hpp"
#include "integrations/discord.hpp"
#include "integrations/obs.hpp"

namespace cv::integrations {

void register_commands(CommandRegistry& registry) {
  registry.add("obs_test", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return obs_test(); });
}

void register_services() {
  update_services([](Services& s) {
    // The callers run these on the blocking pool and drop their failures; every wait inside is
    // bounded, so a silent peer costs a launch or an exit a few seconds at most.
    s.integrations.set_discord_activity = [](const std::optional<DiscordActivity>& activity) {
      set_discord_activity(activity);
    };
    s.integrations.obs_request = [](const std::vector<ObsRequest>& requests) {
      // Nothing to ask opens no connection.
      if (requests.empty()) return std::vector<Json>();
      return obs_request(requests);
    };
  });
}

}  // namespace cv::integrations
