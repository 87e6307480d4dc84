/*
 * Finds media players on the D-Bus session bus, reads their properties and sends them commands
 * through blocking GLib calls. session_bus opens one connection and shares it among all callers;
 * the other functions take that Bus and a bus name or a PlayerProxy. Their requests go through
 * call, which applies the time limit and notes players that timed out in the caller's Stalled set,
 * so that a hung player costs one wait per request and not one per property. Replies are copied
 * into plain values of bounded size, and the metadata_ functions then work on those copies without
 * touching the bus.
 */
#include "media/mpris.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::media {

// Owns one reference to the connection and drops it when the last Bus holder is gone. Copying is
// disabled because two owners of one reference would release it twice.
class SessionBus {
 public:
  explicit SessionBus(GDBusConnection* c) : conn(c) {}
  ~SessionBus() { g_object_unref(conn); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  GDBusConnection* conn;
};

namespace {

// The limit for each single call and for opening the bus, in milliseconds; atomic because it can
// be changed while other threads make calls.
std::atomic<int> g_timeout_ms{3000};
// -1: this process.
std::atomic<int> g_own_process{-1};

int own_process() {
  const int pid = g_own_process.load();
  return pid < 0 ? static_cast<int>(::getpid()) : pid;
}

// Owns one reference to a GVariant and may be empty. The constructor takes over the reference it
// is given and adds none, so it must get a full reference and not a borrowed pointer.
struct VariantRef {
  GVariant* v = nullptr;
  VariantRef() = default;
  explicit VariantRef(GVariant* value) : v(value) {}
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
  VariantRef(VariantRef&& o) noexcept : v(o.v) { o.v = nullptr; }
  VariantRef& operator=(VariantRef&& o) noexcept {
    // The swap leaves the old value with o, whose destructor releases it; no reference is lost or
    // dropped twice.
    std::swap(v, o.v);
    return *this;
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  explicit operator bool() const { return v != nullptr; }
};

// Takes over err and frees it once the message is copied, so callers must not use err afterwards.
// A null err gives the general text.
Error gerror_to_error(GError* err) {
  std::string msg = err && err->message ? err->message : "D-Bus error";
  if (err) g_error_free(err);
  return Error(text::to_valid_utf8(msg));
}

// One method call with the limit of this module. A player that ran out of time is remembered in
// `stalled` and not asked again in the same request.
VariantRef call(const Bus& bus, const std::string& dest, const char* path, const char* iface,
                const char* method, GVariant* params, const GVariantType* reply_type, Stalled* stalled) {
  if (stalled && stalled->count(dest)) {
    // A call that is made consumes its floating params. This path makes none, so the params are
    // sunk and released here or they would leak.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    throw Error("Timeout was reached");
  }
  GError* err = nullptr;
  // NO_AUTO_START keeps the bus from launching a service just because it was asked about. A reply
  // that does not match reply_type comes back as an error; a null reply_type accepts every reply.
  GVariant* reply =
      g_dbus_connection_call_sync(bus->conn, dest.c_str(), path, iface, method, params, reply_type,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, g_timeout_ms.load(), nullptr, &err);
  if (!reply) {
    // The error has to be checked before gerror_to_error frees it. Only a timeout marks the
    // player; other errors, such as an unknown property, leave it open to further calls.
    if (stalled && err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) stalled->insert(dest);
    throw gerror_to_error(err);
  }
  return VariantRef(reply);
}

// The inner value of one property, read fresh through the properties interface.
VariantRef get_property(const Bus& bus, const std::string& name, const char* iface, const char* prop,
                        Stalled* stalled) {
  VariantRef reply = call(bus, name, kMprisPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", iface, prop), G_VARIANT_TYPE("(v)"), stalled);
  GVariant* inner = nullptr;
  // The "(v)" format hands out a new reference to the inner value, so it stays valid after reply
  // is released.
  g_variant_get(reply.v, "(v)", &inner);
  return VariantRef(inner);
}

// The first `cap` bytes of a D-Bus string (always valid UTF-8), cut back to a character boundary.
std::string cut_text(const char* text, gsize len, size_t cap) {
  if (len <= cap) return std::string(text, len);
  // Bytes of the form 10xxxxxx continue a character. With "ab€" (5 bytes) and a cap of 4, n goes
  // back from 4 over the continuation bytes to 2, and the result is "ab".
  size_t n = cap;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text, n);
}

// How a used key's texts are bounded: a shown text is cut, an address or id over its bound is
// dropped (a cut one would name something else).
struct TextBound {
  // Counted in bytes, not characters.
  size_t cap;
  bool cut;
};

// Only what the readings look at is converted: strings, object paths, numbers, arrays (their
// first elements) and variants, nested at most as deep as an artist list of variants.
MetaValue to_meta(GVariant* v, TextBound bound, int depth = 0) {
  MetaValue m;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    gsize len = 0;
    const gchar* text = g_variant_get_string(v, &len);
    // Returns the value with its kind unset, so readers that check the kind treat the text as
    // absent.
    if (len > bound.cap && !bound.cut) return m;
    m.kind = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? MetaValue::Kind::String
                                                            : MetaValue::Kind::ObjectPath;
    m.text = cut_text(text, len, bound.cap);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) {
    m.kind = MetaValue::Kind::Int64;
    m.i64 = g_variant_get_int64(v);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
    m.kind = MetaValue::Kind::UInt64;
    m.u64 = g_variant_get_uint64(v);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
    m.kind = MetaValue::Kind::Double;
    m.f64 = g_variant_get_double(v);
  } else if (depth >= 2) {
    // Deeper nesting is never read: it stays Other.
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    m.kind = MetaValue::Kind::Variant;
    VariantRef inner(g_variant_get_variant(v));
    m.items.push_back(to_meta(inner.v, bound, depth + 1));
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_ARRAY)) {
    m.kind = MetaValue::Kind::Array;
    // The number of elements is set by the player, so it is capped before memory is reserved for
    // them.
    const gsize n = std::min<gsize>(g_variant_n_children(v), kMaxMetadataItems);
    m.items.reserve(n);
    for (gsize i = 0; i < n; ++i) {
      VariantRef child(g_variant_get_child_value(v, i));
      // An artist array has depth 0, a variant in it depth 1 and the text inside that depth 2. The
      // text is still converted, because the branches for plain values come before the depth
      // check.
      m.items.push_back(to_meta(child.v, bound, depth + 1));
    }
  }
  return m;
}

// The Metadata keys the readings and media control use, with the bounds of their texts; none for
// every other key.
std::optional<TextBound> metadata_bound(std::string_view key) {
  if (key == "xesam:title" || key == "xesam:artist" || key == "xesam:album") {
    return TextBound{kMaxMetadataText, true};
  }
  if (key == "mpris:artUrl") return TextBound{kMaxArtUrl, false};
  if (key == "mpris:trackid") return TextBound{kMaxMetadataText, false};
  // Only numbers are wanted for this key: with a cap of 0 and no cutting, a non-empty text is
  // dropped.
  if (key == "mpris:length") return TextBound{0, false};
  return std::nullopt;
}

// The parent of `pid` from /proc/<pid>/stat, whose second field (the command name, in
// parentheses) may itself hold ") ": the state and the parent follow the last ")".
std::optional<int> parent_of(int pid) {
  const std::string path = fmt::format("/proc/{}/stat", pid);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The wanted fields stand near the start of the line, so a single bounded read is enough.
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view stat(buf, static_cast<size_t>(n));
  // For "42 (a) b) S 7 ..." the first ")" would end the name too early; after the last one comes "
  // S 7", which gives the state S and the parent 7.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  int parent = 0;
  char state = 0;
  // The copy into a std::string gives sscanf the terminating null that the view lacks.
  if (std::sscanf(std::string(stat.substr(close + 1)).c_str(), " %c %d", &state, &parent) != 2) {
    return std::nullopt;
  }
  return parent;
}

// True when `pid` is `root` or one of its descendants.
bool in_process_tree(int pid, int root) {
  // A chain of parents is short; the bound only guards against a /proc that changes under us.
  for (int i = 0; i < 64 && pid > 0; ++i) {
    if (pid == root) return true;
    auto parent = parent_of(pid);
    // A process that has ended or cannot be read breaks the chain, and the answer is then false.
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

// The process id of the connection that owns `name`, as the bus daemon knows it; none when the
// daemon cannot tell.
std::optional<int> owner_pid(const Bus& bus, const std::string& name) {
  try {
    // No Stalled set is passed, as the name asked here is the bus daemon and not a player.
    VariantRef reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()),
                            G_VARIANT_TYPE("(u)"), nullptr);
    guint32 pid = 0;
    g_variant_get(reply.v, "(u)", &pid);
    // A larger id would turn negative in the cast to int.
    if (pid == 0 || pid > static_cast<guint32>(INT32_MAX)) return std::nullopt;
    return static_cast<int>(pid);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// After the prefix is removed, "vlc.instance7" gives "vlc"; a rest without a dot is kept whole.
std::string default_display_name(const std::string& name) {
  std::string_view rest = name;
  while (rest.substr(0, kMprisPrefix.size()) == kMprisPrefix) rest.remove_prefix(kMprisPrefix.size());
  return std::string(rest.substr(0, rest.find('.')));
}

}  // namespace

// Sets the root of the process tree whose players list_mpris_players leaves out. A negative pid
// selects this process again and 0 turns the filter off. The result is the id that was in effect,
// so it is a real process id even when the stored value was -1.
int set_own_process(int pid) {
  const int previous = own_process();
  g_own_process = pid;
  return previous;
}

// The exchange swaps the limit in one step and returns the old one, so a caller can put it back.
std::chrono::milliseconds set_dbus_call_timeout(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_timeout_ms.exchange(static_cast<int>(limit.count())));
}

// Opens the connection on the first call and returns the same one afterwards. The lock makes
// simultaneous first calls share a single opening. A failure throws and leaves shared empty, so
// the next call tries again.
Bus session_bus() {
  static std::mutex mu;
  static Bus shared;
  std::lock_guard lock(mu);
  if (shared) return shared;
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) throw gerror_to_error(err);
  // The opening holds the lock every reading waits on, so a bus that accepts and never answers
  // must not hold it for long: a watchdog cancels the opening after the call limit.
  struct Watch {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared ownership is needed because the detached thread can still be using the mutex and the
  // condition after this function has returned.
  auto watch = std::make_shared<Watch>();
  GCancellable* cancel = g_cancellable_new();
  // The thread holds its own reference to the cancellable for the same reason, and releases it
  // when it ends.
  std::thread([watch, cancel = static_cast<GCancellable*>(g_object_ref(cancel)),
               limit = std::chrono::milliseconds(g_timeout_ms.load())] {
    {
      std::unique_lock l(watch->mu);
      // The predicate also covers an opening that finished before the wait began, and wakeups
      // without a cause; the cancel comes only when the limit has passed and done is still false.
      if (!watch->cv.wait_for(l, limit, [&] { return watch->done; })) g_cancellable_cancel(cancel);
    }
    g_object_unref(cancel);
  }).detach();
  // A connection of our own rather than GIO's shared singleton, which ends the process when the
  // bus goes away.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &err);
  g_free(address);
  {
    std::lock_guard l(watch->mu);
    watch->done = true;
  }
  watch->cv.notify_all();
  // Looked at only when there is no connection: a cancel that arrives just after a successful
  // opening does not discard it.
  const bool cancelled = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  if (!conn) {
    if (cancelled) {
      // GIO's text for a cancelled operation is replaced by a clearer one, so err is freed here
      // and not by gerror_to_error.
      if (err) g_error_free(err);
      throw Error("the session bus did not answer");
    }
    throw gerror_to_error(err);
  }
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  shared = std::make_shared<SessionBus>(conn);
  return shared;
}

// Names come in the bus daemon's order, which pick_mpris_player relies on for its ties. With the
// filter on, each player name costs one more call to the daemon for its owner.
std::vector<std::string> list_mpris_players(const Bus& bus) {
  VariantRef reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListNames", nullptr, G_VARIANT_TYPE("(as)"), nullptr);
  std::vector<std::string> out;
  VariantRef names(g_variant_get_child_value(reply.v, 0));
  const gsize n = g_variant_n_children(names.v);
  const int own = own_process();
  for (gsize i = 0; i < n; ++i) {
    VariantRef item(g_variant_get_child_value(names.v, i));
    std::string_view s = g_variant_get_string(item.v, nullptr);
    if (s.substr(0, kMprisPrefix.size()) != kMprisPrefix) continue;
    std::string name(s);
    if (own > 0) {
      auto pid = owner_pid(bus, name);
      // A name is left out only when its owner is known to belong to the own process tree; if the
      // process id cannot be had, the player stays listed.
      if (pid && in_process_tree(*pid, own)) continue;
    }
    out.push_back(std::move(name));
  }
  return out;
}

// Makes no call; it only checks the names, because GLib treats malformed ones as a programming
// error and sets no GError for them. The proxy keeps the stalled pointer, so the set must outlive
// it.
PlayerProxy mpris_proxy(const Bus& bus, const std::string& name, const std::string& interface,
                        Stalled* stalled) {
  if (!g_dbus_is_name(name.c_str()))
    throw Error(fmt::format("invalid bus name {}", text::to_valid_utf8(name)));
  if (!g_dbus_is_interface_name(interface.c_str()))
    throw Error(fmt::format("invalid interface name {}", interface));
  return PlayerProxy{bus, name, interface, stalled};
}

// Starts from a name derived from the bus name and replaces it with the player's Identity when
// that is a string. Failures are not passed on, so a display name is there even for a player that
// does not answer.
std::string mpris_player_name(const Bus& bus, const std::string& name, Stalled* stalled) {
  std::string result = default_display_name(name);
  try {
    PlayerProxy root = mpris_proxy(bus, name, kRootInterface, stalled);
    VariantRef v = get_property(bus, root.name, kRootInterface, "Identity", stalled);
    if (g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING)) {
      gsize len = 0;
      const gchar* text = g_variant_get_string(v.v, &len);
      result = cut_text(text, len, kMaxMetadataText);
    }
  } catch (const Error&) {
    // The default name stays.
  }
  // The test runs on the lower-cased name, so capitals make no difference, and it covers the
  // derived name as well as Identity. pick_mpris_player compares with the exact text returned
  // here.
  if (text::to_lower(result).find("pelmox") != std::string::npos) return "Ombresca";
  return result;
}

// A failed read or a value of another type gives an empty map and no exception, so callers cannot
// tell it from a player without metadata.
Metadata mpris_metadata(const Bus& bus, const std::string& name, Stalled* stalled) {
  Metadata out;
  try {
    VariantRef v = get_property(bus, name, kPlayerInterface, "Metadata", stalled);
    if (!g_variant_is_of_type(v.v, G_VARIANT_TYPE("a{sv}"))) return out;
    const gsize n = std::min<gsize>(g_variant_n_children(v.v), kMaxMetadataEntries);
    for (gsize i = 0; i < n; ++i) {
      VariantRef entry(g_variant_get_child_value(v.v, i));
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // "&s" lends the key from entry's memory, so key is valid only while entry lives; the value
      // is a new reference, which owned releases.
      g_variant_get(entry.v, "{&sv}", &key, &value);
      VariantRef owned(value);
      auto bound = metadata_bound(key);
      // The first of several equal keys wins, and keys nobody reads are skipped before their
      // values are converted.
      if (bound && !out.count(key)) out.emplace(key, to_meta(owned.v, *bound));
    }
  } catch (const Error&) {
    out.clear();
  }
  return out;
}

// An error or a timeout counts as not playing, which lets pick_mpris_player go on to the next
// player.
bool mpris_is_playing(const Bus& bus, const std::string& name, Stalled* stalled) {
  try {
    VariantRef v = get_property(bus, name, kPlayerInterface, "PlaybackStatus", stalled);
    return g_variant_is_of_type(v.v, G_VARIANT_TYPE_STRING) &&
           std::string_view(g_variant_get_string(v.v, nullptr)) == "Playing";
  } catch (const Error&) {
    return false;
  }
}

// Throws on failure, unlike the status and metadata readings, because 0 is a valid position; the
// caller decides what a missing one means. The value is in microseconds.
int64_t mpris_position(const PlayerProxy& player) {
  VariantRef v = get_property(player.bus, player.name, player.interface.c_str(), "Position", player.stalled);
  if (!g_variant_is_of_type(v.v, G_VARIANT_TYPE_INT64)) {
    throw Error(fmt::format("Position has the type {}, not x", g_variant_get_type_string(v.v)));
  }
  return g_variant_get_int64(v.v);
}

// An error, a timeout or a value of another type all read as false.
bool mpris_bool_property(const PlayerProxy& player, const char* property) {
  try {
    VariantRef v = get_property(player.bus, player.name, player.interface.c_str(), property, player.stalled);
    return g_variant_is_of_type(v.v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v.v);
  } catch (const Error&) {
    return false;
  }
}

void mpris_call(const PlayerProxy& player, const char* method) {
  // The reply's content is dropped, but the call still waits for it, so an error from the player
  // reaches the caller.
  call(player.bus, player.name, kMprisPath, player.interface.c_str(), method, nullptr, nullptr,
       player.stalled);
}

void mpris_set_position(const PlayerProxy& player, const std::string& track_id, int64_t position_us) {
  // The "o" format below requires a valid object path, and the id comes from the player, so it is
  // checked before the variant is built.
  if (!g_variant_is_object_path(track_id.c_str())) throw Error(fmt::format("invalid track id {}", track_id));
  call(player.bus, player.name, kMprisPath, player.interface.c_str(), "SetPosition",
       g_variant_new("(ox)", track_id.c_str(), static_cast<gint64>(position_us)), nullptr, player.stalled);
}

// The offset counts from the current position; a negative one goes back.
void mpris_seek(const PlayerProxy& player, int64_t offset_us) {
  call(player.bus, player.name, kMprisPath, player.interface.c_str(), "Seek",
       g_variant_new("(x)", static_cast<gint64>(offset_us)), nullptr, player.stalled);
}

// Tries in turn: the preferred name, the first player that is playing, the first one with the name
// "Ombresca", and the first in the list. The rounds ask the same players again, and with a Stalled
// set one that timed out in an early round is passed over quickly later.
std::optional<std::string> pick_mpris_player(const Bus& bus, const std::optional<std::string>& prefer,
                                             Stalled* stalled) {
  const std::vector<std::string> players = list_mpris_players(bus);
  if (players.empty()) return std::nullopt;
  // A listed preferred player wins even when it is paused; one that is no longer listed is
  // ignored.
  if (prefer) {
    for (const auto& p : players) {
      if (p == *prefer) return p;
    }
  }
  for (const auto& p : players) {
    if (mpris_is_playing(bus, p, stalled)) return p;
  }
  for (const auto& p : players) {
    if (mpris_player_name(bus, p, stalled) == "Ombresca") return p;
  }
  return players.front();
}

std::string metadata_text(const Metadata& meta, const std::string& key) {
  auto it = meta.find(key);
  if (it == meta.end() || it->second.kind != MetaValue::Kind::String) return "";
  return it->second.text;
}

std::string metadata_artist(const Metadata& meta) {
  auto it = meta.find("xesam:artist");
  if (it == meta.end() || it->second.kind != MetaValue::Kind::Array) return "";
  std::string out;
  // A flag is used rather than a test for empty output, so an empty first artist still gets its
  // separator: "" and "B" give ", B".
  bool first = true;
  for (const auto& item : it->second.items) {
    const MetaValue* v = &item;
    // Some players wrap each artist in a variant; one such layer is opened.
    if (v->kind == MetaValue::Kind::Variant && !v->items.empty()) v = &v->items.front();
    // One element that is not a string empties the whole result, so no partial artist list is
    // shown.
    if (v->kind != MetaValue::Kind::String) return "";
    if (!first) out += ", ";
    out += v->text;
    first = false;
  }
  return out;
}

double metadata_length_secs(const Metadata& meta) {
  auto it = meta.find("mpris:length");
  if (it == meta.end()) return 0;
  // Lengths are in microseconds: 215000000 gives 215.0 seconds. Both signed and unsigned values
  // are accepted; a missing length or another type gives 0.
  if (it->second.kind == MetaValue::Kind::Int64) return static_cast<double>(it->second.i64) / 1000000.0;
  if (it->second.kind == MetaValue::Kind::UInt64) return static_cast<double>(it->second.u64) / 1000000.0;
  return 0;
}

std::optional<std::string> metadata_track_id(const Metadata& meta) {
  auto it = meta.find("mpris:trackid");
  // An id sent as a plain string is not accepted, since SetPosition takes an object path.
  // control_media then falls back to a relative seek.
  if (it == meta.end() || it->second.kind != MetaValue::Kind::ObjectPath) return std::nullopt;
  return it->second.text;
}

}  // namespace cv::media
