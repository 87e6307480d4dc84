#pragma once
// The presence websocket: one long-lived task per sign-in that carries the player's presence to
// the maker's service and forwards what the service pushes as social events.
#include <cstdint>

#include "social/state.hpp"

namespace cv::social {

// Spawns the websocket task for `session`; it ends by itself once the session generation differs
// from `generation`. Returns at once.
void start_presence(const SocialSession& session, uint64_t generation);

}  // namespace cv::social
