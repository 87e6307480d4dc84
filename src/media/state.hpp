#pragma once
// What the desktop is playing: one reading of the MPRIS players, for the page's mini-player and
// the in-game bridge.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::media {

struct MediaSession {
  std::string id;      // bus name
  std::string source;  // display name
  std::string title;
  bool playing = false;
};

struct MediaState {
  std::string id;
  std::string source;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> thumb;  // http(s) or data URL
  std::string thumbKey;              // id|title|artist
  std::string artUrl;                // the player's "mpris:artUrl"; in neither JSON form
  double position = 0;               // seconds
  double duration = 0;               // seconds; 0 when unknown
  bool playing = false;
  bool canNext = false;
  bool canPrev = false;
  bool canSeek = false;
  std::vector<MediaSession> sessions;
};

// One reading. `prefer`: the bus name the caller wants to see; `known_thumb`: the thumbKey whose
// art the caller holds (the art is then not sent again), or "*" for no art at all. None when no
// player is on the bus. Blocking (D-Bus); throws cv::Error when the bus or the listing fails.
std::optional<MediaState> read_media_state(const std::optional<std::string>& prefer,
                                           const std::optional<std::string>& known_thumb);

// The page's form: the keys in the record's order, thumb null when absent.
OrderedJson media_state_to_page(const MediaState& s);
// The bridge's form: the same keys in alphabetical order; a non-finite time becomes null.
Json media_state_json(const MediaState& s);

// The art value for an "mpris:artUrl": http(s) and data URLs unchanged; a file URL as a data URL
// when it names a regular PNG or JPEG file of at most kMaxArtBytes; none otherwise.
inline constexpr size_t kMaxArtBytes = 8u << 20;
std::optional<std::string> art_for_url(const std::string& url);
// The bytes of the file a file URL names, by the same rule; none for any other URL.
std::optional<std::string> art_file_bytes(const std::string& url);

}  // namespace cv::media
