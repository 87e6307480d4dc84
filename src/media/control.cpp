/*
 * Steers one media player over D-Bus: control_media gets the session bus, picks a player, then
 * sends a plain method call or works out a seek. All steps share one Stalled set, so a player that
 * timed out is not waited for again within the command.
 */
#include "media/control.hpp"

#include <cmath>
#include <limits>

#include "media/mpris.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::media {

int64_t seek_target_us(std::optional<double> seconds) {
  if (!seconds) return 0;
  const double us = *seconds * 1000000.0;
  if (std::isnan(us)) return 0;
  // 2^63 itself is out of range; every double below it converts exactly after truncation.
  if (us >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (us < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Only the sign of b decides the side: subtracting a negative number can overflow only upward, a
  // positive one only downward.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

void control_media(const std::string& command, std::optional<double> value,
                   const std::optional<std::string>& prefer) {
  Bus bus = session_bus();
  Stalled stalled;
  auto chosen = pick_mpris_player(bus, prefer, &stalled);
  if (!chosen) throw Error(tr("Nic nehraje", "Nothing is playing"));
  PlayerProxy player = mpris_proxy(bus, *chosen, kPlayerInterface, &stalled);

  if (command == "next") return mpris_call(player, "Next");
  if (command == "previous") return mpris_call(player, "Previous");
  if (command == "playPause") return mpris_call(player, "PlayPause");
  if (command != "seek") throw Error("unknown media command " + command);

  const Metadata meta = mpris_metadata(bus, *chosen, &stalled);
  const int64_t target = seek_target_us(value);
  // With a track id the position is set absolutely; without one, Seek takes an offset, so the
  // target 60 s from a position of 45 s becomes +15 s.
  if (auto track = metadata_track_id(meta)) return mpris_set_position(player, *track, target);
  int64_t current = 0;
  try {
    current = mpris_position(player);
  } catch (const Error&) {
    current = 0;
  }
  mpris_seek(player, saturating_sub(target, current));
}

}  // namespace cv::media
