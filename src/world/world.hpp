#pragma once
// Hosting a singleplayer world for friends through the maker's relay, joining a friend's hosted
// world, and bringing the party to where the leader plays. The relay carries the game's own byte
// stream between its LAN port on this machine and the service; the launcher never reads packets.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace cv {
class CommandRegistry;
}

namespace cv::world {

// The world this launcher hosts (one at most).
struct HostedWorld {
  std::string id;  // assigned by the service
  std::string name;
  uint16_t lan_port = 0;  // the game's LAN server on this machine
};

// Registers the world with the service (unregistering any world hosted before) and starts the
// relay's host task for it. Returns {"id": world id}. Throws the service's error, "bad reply"
// when its reply has no text id, or the not-signed-in text.
Json host_world(const std::string& name, const std::string& mc, const std::string& loader, uint16_t lan_port);

// Ends the hosting: the host task and every guest pipe it opened end, and the world is
// unregistered in the background. Returns at once and never fails; nothing happens when no world
// is hosted.
void stop_hosting_world();
// Waits until every unregister started so far has ended. Whoever is about to change what it reads
// (the environment that names the service, the session) waits here first.
void wait_for_world_unregisters();
// Waits until the relay's host task and the guest pipes it opened have ended. They run until the
// hosting stops, so whoever waits stops it first; what must outlive them (the service, the game's
// LAN server, the session) is kept until then.
void wait_for_world_hosting_tasks();
// Ends every join at once: each joined world's listener stops (later connections of the game are
// refused), each relay connection is dropped, also one still being opened, and each game
// connection is closed. Nothing in the launcher ends a join otherwise; this is for whoever must
// see the relay's tasks end.
void end_world_joins();
// Waits until the accept task of every joined world and every guest pipe it opened have ended.
// They run until their listener has waited its idle limit and their game or relay closes, so
// whoever waits ends them first (end_world_joins), and then waits only for them to wind down.
void wait_for_world_join_tasks();

// A copy of the hosted world, or nothing.
std::optional<HostedWorld> hosted_world_state();

// Offline-mode guests the relay announced: lower-cased player name -> when it was announced.
// Entries are only added here; the bridge's reader drops those 120 s old or older.
struct OfflineGuests {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> names;
};
OfflineGuests& offline_guests();

// Opens a listener on 127.0.0.1 whose game connections are carried through the relay to the
// host of `world`; returns its port. Throws the service's error, "The host doesn't have the
// world open right now" (localised) or the not-signed-in text.
uint16_t join_world(const std::string& world);

// Asks the service to bring the party to the hosted world or to the server the game plays on;
// returns the service's reply unchanged.
Json warp_party();

// The page commands `world_join` and `party_warp_here`.
void register_commands(CommandRegistry& registry);
// The "--world-test" mode, and the hook that ends the hosting when the social session ends.
void register_modes();
void register_services();

}  // namespace cv::world
