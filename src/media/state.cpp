/*
 * Builds one reading of what the desktop's media players are doing and turns it into two JSON
 * forms. A reading lists the players, summarizes each as a session, picks one and then queries
 * that one again in full. Its cover goes from the player's URL through percent-decoding, a bounded
 * file read and base64 into a data URL, while web and data URLs pass through unchanged. The latest
 * cover is shared between readings behind a mutex, which is not held while a file is read. A
 * failure to reach the bus or list players propagates, but a missing cover or position only leaves
 * its field empty or zero.
 */
#include "media/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <tuple>

#include "media/mpris.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"

namespace cv::media {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as it stands, so "a%20b" becomes "a b" while "%zz"
// and a trailing "%2" come out unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// substr clamps to the length there is, so input shorter than a signature compares unequal instead
// of reading past its end.
bool looks_like_image(std::string_view bytes) {
  static constexpr std::string_view png = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view jpeg = "\xff\xd8\xff";
  return bytes.substr(0, png.size()) == png || bytes.substr(0, jpeg.size()) == jpeg;
}

// Reads a cover named by a player: only a regular file (a FIFO or device would block or never
// end), at most kMaxArtBytes, and only a PNG or JPEG, so that no other file of the user's can be
// handed to the page.
std::optional<std::string> read_art_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type and size are then
  // checked on this descriptor, so they describe the very file that is read, even if the path is
  // replaced meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxArtBytes) {
    // The extra byte exposes growth after fstat: a file that was exactly kMaxArtBytes and got
    // longer yields one byte too many and fails the check below.
    std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (!failed && got <= kMaxArtBytes && looks_like_image(data)) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// The art is shared, not copied: a cover can be megabytes, and most readings only need to know
// that the page holds it already.
using Art = std::shared_ptr<const std::string>;

// Holds a single entry, the last one computed. A set key with a null value is a remembered "no
// art", which counts as a hit and spares another attempt.
struct ArtCache {
  std::mutex mu;
  std::optional<std::tuple<std::string, std::string, std::string>> key;
  Art value;
};

ArtCache& art_cache() {
  static ArtCache cache;
  return cache;
}

double seconds(int64_t us) { return static_cast<double>(us) / 1000000.0; }

}  // namespace

std::optional<std::string> art_file_bytes(const std::string& url) {
  std::string_view u = url;
  if (!text::starts_with(u, "file://")) return std::nullopt;
  return read_art_file(text::to_valid_utf8(percent_decode(u.substr(7))));
}

std::optional<std::string> art_for_url(const std::string& url) {
  std::string_view u = url;
  if (text::starts_with(u, "http://") || text::starts_with(u, "https://") || text::starts_with(u, "data:")) {
    return url;
  }
  if (!text::starts_with(u, "file://")) return std::nullopt;
  const std::string path = text::to_valid_utf8(percent_decode(u.substr(7)));
  auto bytes = read_art_file(path);
  if (!bytes) return std::nullopt;
  const char* type = text::ends_with(path, ".png") ? "image/png" : "image/jpeg";
  return fmt::format("data:{};base64,{}", type, hash::base64_encode(*bytes));
}

std::optional<MediaState> read_media_state(const std::optional<std::string>& prefer,
                                           const std::optional<std::string>& known_thumb) {
  Bus bus = session_bus();
  // The proxy made below keeps a raw pointer to this set, so it must outlive every read through
  // that proxy.
  Stalled stalled;
  const std::vector<std::string> players = list_mpris_players(bus);

  std::vector<MediaSession> sessions;
  sessions.reserve(players.size());
  for (const auto& p : players) {
    MediaSession s;
    s.id = p;
    s.source = mpris_player_name(bus, p, &stalled);
    s.title = metadata_text(mpris_metadata(bus, p, &stalled), "xesam:title");
    s.playing = mpris_is_playing(bus, p, &stalled);
    sessions.push_back(std::move(s));
  }

  auto chosen = pick_mpris_player(bus, prefer, &stalled);
  if (!chosen) return std::nullopt;
  PlayerProxy player = mpris_proxy(bus, *chosen, kPlayerInterface, &stalled);

  MediaState st;
  st.id = *chosen;
  const Metadata meta = mpris_metadata(bus, st.id, &stalled);
  st.title = metadata_text(meta, "xesam:title");
  st.artist = metadata_artist(meta);
  st.thumbKey = st.id + "|" + st.title + "|" + st.artist;
  st.artUrl = metadata_text(meta, "mpris:artUrl");

  Art art;
  if (known_thumb != std::optional<std::string>("*")) {
    // Compared field by field, unlike the joined thumbKey: title "a|b" with artist "c" and title
    // "a" with artist "b|c" join to the same text but stay distinct here.
    auto key = std::make_tuple(st.id, st.title, st.artist);
    ArtCache& cache = art_cache();
    bool hit = false;
    {
      std::lock_guard lock(cache.mu);
      if (cache.key == key) {
        art = cache.value;
        hit = true;
      }
    }
    // Two readings may miss together and both compute the art; the later store wins.
    if (!hit) {
      // Computed without the lock: a slow or odd file must not stall every other reading.
      if (auto computed = art_for_url(st.artUrl)) {
        art = std::make_shared<const std::string>(std::move(*computed));
      }
      std::lock_guard lock(cache.mu);
      cache.key = key;
      cache.value = art;
    }
  }

  st.duration = metadata_length_secs(meta);
  try {
    st.position = seconds(mpris_position(player));
  } catch (const Error&) {
    st.position = 0;
  }
  st.source = mpris_player_name(bus, st.id, &stalled);
  st.album = metadata_text(meta, "xesam:album");
  if (art && !(known_thumb && *known_thumb == st.thumbKey)) st.thumb = *art;
  // Only a known duration caps the position: 305 s of a 300 s track shows as 300, while a duration
  // of 0 leaves it alone.
  if (st.duration > 0) st.position = std::min(st.position, st.duration);
  st.playing = mpris_is_playing(bus, st.id, &stalled);
  st.canNext = mpris_bool_property(player, "CanGoNext");
  st.canPrev = mpris_bool_property(player, "CanGoPrevious");
  st.canSeek = mpris_bool_property(player, "CanSeek");
  st.sessions = std::move(sessions);
  return st;
}

OrderedJson media_state_to_page(const MediaState& s) {
  OrderedJson j;
  j["id"] = s.id;
  j["source"] = s.source;
  j["title"] = s.title;
  j["artist"] = s.artist;
  j["album"] = s.album;
  j["thumb"] = s.thumb ? OrderedJson(*s.thumb) : OrderedJson(nullptr);
  j["thumbKey"] = s.thumbKey;
  j["position"] = s.position;
  j["duration"] = s.duration;
  j["playing"] = s.playing;
  j["canNext"] = s.canNext;
  j["canPrev"] = s.canPrev;
  j["canSeek"] = s.canSeek;
  OrderedJson sessions = OrderedJson::array();
  for (const auto& x : s.sessions) {
    OrderedJson e;
    e["id"] = x.id;
    e["source"] = x.source;
    e["title"] = x.title;
    e["playing"] = x.playing;
    sessions.push_back(std::move(e));
  }
  j["sessions"] = std::move(sessions);
  return j;
}

Json media_state_json(const MediaState& s) {
  auto time = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json j = to_sorted(media_state_to_page(s));
  // Both keys exist already, so these assignments replace values and leave the key order as it is.
  j["position"] = time(s.position);
  j["duration"] = time(s.duration);
  return j;
}

}  // namespace cv::media
