#pragma once
// The presence websocket: one long-lived task per sign-in that carries the player's presence to
// the maker's service and forwards what the service pushes as social events.
#include <chrono>
#include <cstdint>
#include <string>

#include "social/state.hpp"

namespace cv {
class CommandRegistry;
}

namespace cv::social {

// Spawns the websocket task for `session`; it ends by itself once the session generation differs
// from `generation`. Returns at once.
void start_presence(const SocialSession& session, uint64_t generation);

// The task itself, run on the calling thread until the generation moves on (what start_presence
// spawns; tests run it directly).
void run_presence(const SocialSession& session, uint64_t generation);

// The service's origin for websockets: wss:// for its https:// origin; ws:// only for a plain
// origin pointed elsewhere on purpose (tests, a local service). Throws for any other.
std::string social_ws_origin();

// The socket's address for `token`: the service's origin as ws:// or wss:// + "/social/ws?token="
// + the token percent-encoded.
std::string presence_url(const std::string& token);

// The page command `social_typing` {to}: queues {"type":"typing","to": to}; answers null.
void register_presence_commands(CommandRegistry& registry);

// Test seam: how long a quiet connection waits before it looks at the generation again (5 s);
// returns the previous value.
std::chrono::milliseconds set_presence_check_interval(std::chrono::milliseconds interval);

}  // namespace cv::social
