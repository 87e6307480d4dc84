#pragma once
// Desktop media players over MPRIS on the D-Bus session bus: the shared connection, the player
// listing and choice, and the property readers that the now-playing state and media control use.
//
// Every call here blocks until the bus answers (or the call's time limit passes), so it belongs on
// the blocking pool. Property reads go through org.freedesktop.DBus.Properties.Get each time: no
// value is cached between calls.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cv::media {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// One connection to the user's session bus (opaque; GDBus underneath).
class SessionBus;
using Bus = std::shared_ptr<SessionBus>;

// The shared connection: opened on first use and kept for the process. A failed open stores
// nothing, so the next call tries again. Throws cv::Error with the D-Bus client's text.
Bus session_bus();

// Players that did not answer within the time limit during one reading or one control request.
// Asking such a player again in the same request would only wait out the limit again, so the
// readers treat it as failed at once. Passed explicitly; nothing survives the request.
using Stalled = std::set<std::string>;

// Bus names of the MPRIS players, in the bus's order (duplicates kept), without the players of
// this process and its children: the web view's own media session (a sound the page plays) must
// never show as the user's music. Throws on a failed call.
std::vector<std::string> list_mpris_players(const Bus& bus);

// The process whose players (its own and those of its descendants) the listing leaves out; by
// default this process, 0 for none. Test seam: returns the previous value.
int set_own_process(int pid);

// A player object at /org/mpris/MediaPlayer2 on one interface. Building it checks the names only;
// every read or call goes to the bus afresh.
struct PlayerProxy {
  Bus bus;
  std::string name;
  std::string interface;
  Stalled* stalled = nullptr;
};
// Throws cv::Error for an invalid bus or interface name.
PlayerProxy mpris_proxy(const Bus& bus, const std::string& name, const std::string& interface,
                        Stalled* stalled = nullptr);

// One value of a player's Metadata map (D-Bus a{sv}), in the kinds that matter here.
struct MetaValue {
  enum class Kind { String, ObjectPath, Int64, UInt64, Double, Array, Variant, Other };
  Kind kind = Kind::Other;
  std::string text;              // String, ObjectPath
  int64_t i64 = 0;               // Int64
  uint64_t u64 = 0;              // UInt64
  double f64 = 0;                // Double
  std::vector<MetaValue> items;  // Array elements; Variant: the one value it holds
};
using Metadata = std::map<std::string, MetaValue>;

// What one player's Metadata may cost, whatever it sends: only the keys the launcher uses are
// converted, at most kMaxMetadataEntries entries are looked at, an array keeps its first
// kMaxMetadataItems elements, a shown text is cut to kMaxMetadataText bytes (at a character
// boundary), and an art address or a track id longer than its bound counts as absent.
inline constexpr size_t kMaxMetadataEntries = 256;
inline constexpr size_t kMaxMetadataItems = 64;
inline constexpr size_t kMaxMetadataText = 1024;
// A data URL of the largest cover read from a file (kMaxArtBytes in state.hpp) fits.
inline constexpr size_t kMaxArtUrl = 12u << 20;

// Display name: Identity from the root interface (cut as a shown text), else the bus name without
// the prefix(es) and cut before the next "."; any name containing "pelmox" (in any case) is the
// companion app "Ombresca".
std::string mpris_player_name(const Bus& bus, const std::string& name, Stalled* stalled = nullptr);
// The Metadata property, within the bounds above; an empty map on any failure.
Metadata mpris_metadata(const Bus& bus, const std::string& name, Stalled* stalled = nullptr);
// PlaybackStatus is exactly "Playing"; false on any failure.
bool mpris_is_playing(const Bus& bus, const std::string& name, Stalled* stalled = nullptr);
// Position in microseconds; throws when it cannot be read or is not a signed 64-bit integer.
int64_t mpris_position(const PlayerProxy& player);
// A boolean property; false on any failure or another type.
bool mpris_bool_property(const PlayerProxy& player, const char* property);

// Calls a method of the player interface with no arguments and waits for the reply.
void mpris_call(const PlayerProxy& player, const char* method);
// SetPosition(track id as object path, position in microseconds).
void mpris_set_position(const PlayerProxy& player, const std::string& track_id, int64_t position_us);
// Seek(offset in microseconds).
void mpris_seek(const PlayerProxy& player, int64_t offset_us);

// The player to show: `prefer` when listed, else the first playing, else the first called
// "Ombresca", else the first listed; none when no player is on the bus. Throws on a failed listing.
std::optional<std::string> pick_mpris_player(const Bus& bus, const std::optional<std::string>& prefer,
                                             Stalled* stalled = nullptr);

// Metadata readings ---------------------------------------------------------------------------------------
// "xesam:title" / "xesam:album": the text of a plain string value, else "".
std::string metadata_text(const Metadata& meta, const std::string& key);
// "xesam:artist": an array of strings (or variants holding strings) joined by ", ", else "".
std::string metadata_artist(const Metadata& meta);
// "mpris:length" in seconds (signed, else unsigned 64-bit microseconds), else 0.
double metadata_length_secs(const Metadata& meta);
// "mpris:trackid" when it is an object path.
std::optional<std::string> metadata_track_id(const Metadata& meta);

// Time limit of each D-Bus call (a few seconds), so that a player that never answers cannot hold
// a reading or a control request for long. Test seam: returns the previous limit.
std::chrono::milliseconds set_dbus_call_timeout(std::chrono::milliseconds limit);

}  // namespace cv::media
