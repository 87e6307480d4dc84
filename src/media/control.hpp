#pragma once
// Steering the player that the now-playing state shows: next, previous, play/pause and seek.
#include <cstdint>
#include <optional>
#include <string>

namespace cv::media {

// Runs one media command ("next", "previous", "playPause", "seek") on the chosen player.
// `value`: the seek target in seconds; `prefer`: the bus name to steer when it is listed.
// Blocking (D-Bus); throws cv::Error ("Nothing is playing" / "Nic nehraje" without a player,
// "unknown media command {}" for any other command, or the D-Bus client's text).
void control_media(const std::string& command, std::optional<double> value,
                   const std::optional<std::string>& prefer);

// Seconds to microseconds, truncated toward zero and saturated at the int64 range; NaN gives 0.
int64_t seek_target_us(std::optional<double> seconds);
// a - b, saturated at the int64 range.
int64_t saturating_sub(int64_t a, int64_t b);

}  // namespace cv::media
