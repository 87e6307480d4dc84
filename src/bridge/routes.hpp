#pragma once
// What the in-game mod can ask of the launcher through the bridge: the player's social state and
// events, chat, parties, hosting and joining worlds, shared packs, the music that plays, the
// server the game is on, and PvP totals. Each authenticated request comes here once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::bridge {

struct RouteOptions {
  // How long GET /events waits for a new event before it answers with none.
  std::chrono::milliseconds long_poll{20'000};
};

// Looks the method and route (the path before "?") up in the route table and runs it; returns the
// reply, or throws the error that is answered with status 400. Blocking (a long-poll waits).
Json dispatch_bridge_request(const Json& body, const std::string& method, const std::string& path,
                             const RouteOptions& options = {});

// The value of the first "key=" piece of a query split at "&"; empty when none. Nothing is decoded.
std::string query_param(std::string_view query, std::string_view key);

// Whether the relay announced `name` (any case) as an offline-mode guest within the last two
// minutes while a world is hosted. Drops older announcements.
bool is_offline_guest_allowed(const std::string& name);

// While the player plays, replaces the server in the presence and announces it; does nothing when
// the server is unchanged or the player is not in a game.
void set_presence_server(const std::optional<std::string>& server);

// Imports the pack of a share code in the background; its outcome arrives as the social event
// "pack-installed" (with "request" = `name`), after "instances-changed".
void install_pack_from_bridge(const std::string& code, const std::string& name);

}  // namespace cv::bridge
