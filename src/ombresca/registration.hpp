#pragma once
// Registering the launcher with the companion app, forgetting it, relaying the page's calls, and
// starting the app.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace cv::ombresca {

// Asks the app to register the launcher and waits for the user's decision (at most 330 s). On
// approval the token is saved (0600) and the connection task started. A registration already
// waiting makes this return at once. Throws cv::Error with the refusal or failure text.
void ombresca_connect();
// Tells the app that the launcher leaves (bounded), forgets the token and the link; never fails.
void ombresca_disconnect();
// Relays one allowed method over the running connection (30 s limit); its result, or throws.
Json ombresca_call(const std::string& method, const std::optional<Json>& params);
// One request over the running connection: the reply's result, or throws cv::Error with the
// reply's error, "Timeout", or `not_connected` when no connection exists.
Json ombresca_request(const std::string& method, const Json& params, std::chrono::milliseconds limit,
                      const std::string& not_connected);
// Starts "ombresca", else "Ombresca", else "pelmox" from PATH; throws when none starts.
void open_music_app();

// The outcome's retryAfterMs, else its error.data.retryAfterMs, when a non-negative integer.
std::optional<uint64_t> registration_retry_after(const Json& outcome);
// The registration request's params (the language chosen now).
Json registration_params();

}  // namespace cv::ombresca
