#include "bridge/routes.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/request.hpp"
#include "core/json_members.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "instances/store.hpp"
#include "logger/log.hpp"
#include "media/control.hpp"
#include "media/state.hpp"
#include "media/thumbnail.hpp"
#include "packs/share.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "pvp/stats.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"
#include "social/signin.hpp"
#include "social/skin_mirror.hpp"
#include "social/state.hpp"
#include "social/uploads.hpp"
#include "world/world.hpp"

namespace cv::bridge {

namespace {

constexpr std::string_view kMessagesPrefix = "/messages/";
constexpr auto kOfflineGuestLifetime = std::chrono::seconds(120);

Json ok_reply() { return Json{{"ok", true}}; }

Json value_member(const Json& body, const char* key) {
  const Json* v = find_member(body, key);
  return v ? *v : Json(nullptr);
}

// A player id as the service gives them: letters, digits, "-" and "_". The conversation route
// carries the friend's id and nothing else, so no crafted path reaches another route with the
// user's token.
bool is_player_id(std::string_view id) {
  return id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

Error unknown_endpoint(const std::string& method, const std::string& route) {
  return Error("unknown endpoint " + method + " " + route);
}

Json events_reply(const social::SocialEventBatch& batch) {
  return Json{{"events", batch.events}, {"seq", batch.counter}};
}

Json long_poll(std::string_view query, const RouteOptions& options) {
  const uint64_t after = parse_decimal(query_param(query, "after"));
  auto batch = social::social_events_after(after);
  if (!batch.events.empty() || after > batch.counter) return events_reply(batch);
  // Wakes for any event numbered above `after`, including one stored before this wait began.
  return events_reply(social::wait_social_events_after(after, options.long_poll));
}

Json state_reply() {
  Json reply = Json{{"name", nullptr}, {"signedIn", false}, {"uuid", nullptr}, {"world", nullptr}};
  try {
    const auto session = social::current_social_session();
    reply["name"] = session.name;
    reply["signedIn"] = true;
    reply["uuid"] = session.uuid;
  } catch (const Error&) {
    // Signed out: the nulls stand.
  }
  if (auto hosted = world::hosted_world_state())
    reply["world"] = Json{{"id", hosted->id}, {"name", hosted->name}};
  return reply;
}

Json skins_reply() {
  Json v = social::cached_social_get("/skins");
  if (!v.is_object()) v = Json::object();
  auth::Account account;
  try {
    account = social::require_active_account();
  } catch (...) {
    return v;
  }
  if (account.kind == "msa") return v;
  const std::string key = social::without_dashes(account.uuid);
  if (auto file = social::local_skin_for_url(account.skinUrl)) {
    v[key] =
        Json{{"file", file->string()}, {"slim", account.skinVariant == "SLIM"}, {"url", account.skinUrl}};
  } else {
    v.erase(key);
  }
  return v;
}

// The cover the game is sent: a thumbnail made once for the track and the art address it was made
// from. A mod polls the bridge and gets the cover with every reply, so a large cover is neither
// read nor sent whole each time; a player that publishes its art after the track began (or
// changes it) gets the new one. Apart from the page's art cache, which readings for the page's
// chosen player replace.
using Art = std::shared_ptr<const std::string>;  // none: the track has no usable art

struct TrackArt {
  std::mutex mu;
  std::optional<std::pair<std::string, std::string>> made_for;  // the track's thumbKey and art address
  std::shared_future<Art> art;                                  // ready once it is made
};

TrackArt& track_art() {
  static TrackArt* cache = new TrackArt;  // never freed: pool threads may still read it at exit
  return *cache;
}

// Blocking (it may read and decode the art file). The first poll for a track's art makes it on its
// own thread, without the lock; polls that ask meanwhile wait for that one making instead of
// decoding the same art again. The bridge answers each request on a thread of the task pool, so a
// decode never holds a worker of the fixed blocking pool that listings and the page's commands
// need.
Art art_of_track(const media::MediaState& state) {
  TrackArt& cache = track_art();
  auto key = std::make_pair(state.thumbKey, state.artUrl);
  std::promise<Art> making;
  std::shared_future<Art> art;
  bool mine = false;
  {
    std::lock_guard lock(cache.mu);
    if (cache.made_for != key) {
      cache.made_for = key;
      cache.art = making.get_future().share();
      mine = true;
    }
    art = cache.art;
  }
  if (mine) {
    try {
      Art made;
      if (auto thumbnail = media::art_thumbnail_for_url(state.artUrl))
        made = std::make_shared<const std::string>(std::move(*thumbnail));
      making.set_value(std::move(made));
    } catch (...) {
      // Those waiting share the failure; the next poll tries again.
      {
        std::lock_guard lock(cache.mu);
        if (cache.made_for == key) cache.made_for.reset();
      }
      making.set_exception(std::current_exception());
    }
  }
  return art.get();
}

Json media_reply() {
  // "*": the state without its art, so no poll touches the page's art cache; the art comes from
  // the bridge's own, made on this thread rather than on the blocking pool.
  auto state = run_blocking_and_wait([] { return media::read_media_state(std::nullopt, std::string("*")); });
  if (!state) return Json{{"playing", false}, {"title", ""}};
  const Art art = art_of_track(*state);
  Json reply = media::media_state_json(*state);
  if (art) reply["thumb"] = *art;
  return reply;
}

Json media_command(const Json& body) {
  const std::string command = text_of(body, "command");
  std::optional<double> value;
  if (const Json* v = find_member(body, "value"); v && v->is_number()) value = v->get<double>();
  run_blocking_and_wait([&] { media::control_media(command, value, std::nullopt); });
  return ok_reply();
}

Json host_route(const Json& body) {
  const auto port = unsigned_of(body, "port");
  if (!port || *port % 65536 == 0) throw Error("missing port");
  return world::host_world(string_member(body, "name").value_or("World"), text_of(body, "mc"),
                           text_of(body, "loader"), uint16_t(*port % 65536));
}

Json invite_to_world(const Json& body) {
  const std::string uuid = text_of(body, "uuid");
  const auto hosted = world::hosted_world_state();
  if (!hosted) throw Error(tr("Nemáš otevřený svět", "You don't have a world open"));
  return social::social_request("POST", "/worlds/" + hosted->id + "/invite", Json{{"uuid", uuid}});
}

Json install_pack(const Json& body) {
  const std::string code = text_of(body, "code");
  if (code.empty()) throw Error("missing code");
  install_pack_from_bridge(code, text_of(body, "name"));
  return ok_reply();
}

Json get_route(const std::string& route, std::string_view query, const RouteOptions& options) {
  if (route == "/state") return state_reply();
  if (route == "/events") return long_poll(query, options);
  if (route == "/friends" || route == "/party") return social::social_request("GET", route);
  if (route.starts_with(kMessagesPrefix)) {
    if (!is_player_id(std::string_view(route).substr(kMessagesPrefix.size())))
      throw unknown_endpoint("GET", route);
    return social::social_request("GET", route);
  }
  if (route == "/capes" || route == "/pets") return social::cached_social_get(route);
  if (route == "/skins") return skins_reply();
  if (route == "/media") return media_reply();
  if (route == "/world/offline-guest")
    return Json{{"offline", is_offline_guest_allowed(query_param(query, "name"))}};
  throw unknown_endpoint("GET", route);
}

Json post_route(const std::string& route, const Json& body) {
  if (route == "/send") {
    return social::social_request(
        "POST", "/messages",
        Json{{"body", value_member(body, "body")}, {"kind", "text"}, {"to", value_member(body, "to")}});
  }
  if (route == "/open") {
    social::open_shared_clip(text_of(body, "url"));
    return ok_reply();
  }
  if (route == "/stats") return pvp::add_pvp_stats(body);
  if (route == "/party/warp") return world::warp_party();
  if (route == "/party/leave") return social::social_request("POST", "/party/leave", Json::object());
  if (route == "/party/accept" || route == "/party/decline") {
    return social::social_request("POST", route, Json{{"id", value_member(body, "id")}});
  }
  if (route == "/party/invite")
    return social::social_request("POST", route, Json{{"uuid", value_member(body, "uuid")}});
  if (route == "/world/host") return host_route(body);
  if (route == "/world/stop") {
    world::stop_hosting_world();
    return ok_reply();
  }
  if (route == "/world/join") return Json{{"port", world::join_world(text_of(body, "world"))}};
  if (route == "/world/invite") return invite_to_world(body);
  if (route == "/pack/install") return install_pack(body);
  if (route == "/media/command") return media_command(body);
  if (route == "/presence/server") {
    set_presence_server(string_member(body, "server"));
    return ok_reply();
  }
  throw unknown_endpoint("POST", route);
}

}  // namespace

std::string query_param(std::string_view query, std::string_view key) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      return std::string(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

Json dispatch_bridge_request(const Json& body, const std::string& method, const std::string& path,
                             const RouteOptions& options) {
  const size_t question = path.find('?');
  const std::string route = path.substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(path).substr(question + 1);
  if (method == "GET") return get_route(route, query, options);
  if (method == "POST") return post_route(route, body);
  throw unknown_endpoint(method, route);
}

bool is_offline_guest_allowed(const std::string& name) {
  auto& guests = world::offline_guests();
  std::lock_guard lock(guests.mutex);
  const auto now = monotonic_now();
  std::erase_if(guests.names, [&](const auto& entry) {
    return entry.second <= now && now - entry.second >= kOfflineGuestLifetime;
  });
  if (!world::hosted_world_state()) return false;
  return guests.names.contains(text::to_lower(name));
}

void set_presence_server(const std::optional<std::string>& server) {
  Json presence = social::current_presence();
  if (!presence.is_object() || string_member(presence, "state") != "playing") return;
  const auto current = string_member(presence, "server");
  if (current == server) return;  // the same text, or neither is a text
  presence["server"] = server ? Json(*server) : Json(nullptr);
  social::set_presence(presence);
}

void install_pack_from_bridge(const std::string& code, const std::string& name) {
  spawn_task([code, name] {
    Json event =
        Json{{"error", nullptr}, {"name", name}, {"ok", true}, {"request", name}, {"type", "pack-installed"}};
    try {
      const Json payload = packs::decode_share_code(code);
      const auto instance = packs::import_shared_instance(payload);
      event["name"] = instance.name;
    } catch (...) {
      const std::string error = current_error().text();
      log::warn("bridge", "bridge: modpack install failed: {}", error);
      event["error"] = error;
      event["ok"] = false;
    }
    instances::emit_instances_changed();
    social::emit_social_event(event);
  });
}

}  // namespace cv::bridge
