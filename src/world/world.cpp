#include "world/world.hpp"

#include <memory>

#include "core/commands.hpp"
#include "core/in_flight.hpp"
#include "core/json_members.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"
#include "social/state.hpp"
#include "world/relay.hpp"
#include "world/tcp.hpp"

namespace cv::world {
namespace {

std::atomic<int64_t> g_join_idle_ms{1800 * 1000};

// The hosted world and the session that hosts it (the token outlives a sign-out only to
// unregister the world).
struct HostSlot {
  std::mutex mutex;
  std::optional<HostedWorld> world;
  std::string token;
  std::string uuid;
};
HostSlot& host_slot() {
  static HostSlot* slot = new HostSlot();  // read by tasks until the process ends
  return *slot;
}

// Unregisters run as tasks of their own, counted so that one can wait for them. Never destroyed:
// a task may still end while the process exits.
InFlight& unregisters() {
  static InFlight* u = new InFlight;
  return *u;
}

// Unregisters the world; failures are silent (the service forgets it by itself in the end).
void delete_hosted_world(const std::string& id, const std::string& token) {
  try {
    const std::string path = "/worlds/" + text::percent_encode(id);
    if (token.empty()) {
      social::social_request("DELETE", path);
      return;
    }
    // With the hosting session's own token: a sign-out must still take the world down.
    net::HttpRequest req;
    req.method = "DELETE";
    req.url = social::social_base() + path;
    req.headers.push_back(social::bearer_header(token));
    (void)net::http_client().send(req);
  } catch (...) {
  }
}

// The joins' listeners and guest pipes, which end_world_joins ends at once, and their tasks,
// counted so that one can wait for them. Never destroyed: a task may still end while the process
// exits.
LinkSet& join_links() {
  static LinkSet* links = new LinkSet();
  return *links;
}
InFlight& join_tasks() {
  static InFlight* tasks = new InFlight;
  return *tasks;
}

void relay_guest_pipe(const std::shared_ptr<TcpStream>& stream, const std::string& url, uint64_t generation) {
  // Ending the joins gives up the relay connection (while it is being opened too) and ends the
  // game's side, which ends the pump.
  auto relay = std::make_shared<net::WsCanceller>();
  const LinkSet::Link link(join_links(), generation, [stream, relay] {
    relay->cancel();
    stream->shutdown_both();
  });
  if (!link.live()) return;  // the joins ended while this connection came in
  std::unique_ptr<net::WebSocket> ws;
  try {
    net::WebSocketOptions options;
    options.canceller = relay;
    ws = std::make_unique<net::WebSocket>(url, std::move(options));
  } catch (...) {
    if (join_links().current(generation))
      log::warn("world", "world: relay join failed: {}", current_error().text());
    return;  // the game sees its connection closed
  }
  pump_ws_tcp(*ws, *stream);
}

void accept_guest_game(const std::shared_ptr<TcpListener>& listener, const std::string& token,
                       const std::string& world, uint64_t generation) {
  const LinkSet::Link link(join_links(), generation, [listener] { listener->shutdown(); });
  for (; link.live();) {
    std::optional<TcpStream> stream;
    try {
      stream = listener->accept(std::chrono::milliseconds(g_join_idle_ms.load()));
    } catch (...) {
    }
    if (!stream) break;  // idle too long, accepting failed, or the joins ended
    auto conn = std::make_shared<TcpStream>(std::move(*stream));
    join_tasks().start(spawn_task, [conn, url = relay_join_url(token, world), generation] {
      relay_guest_pipe(conn, url, generation);
    });
  }
  // Stopped here, not when the last copy of the handle goes (the runtime may keep this task's
  // function a while after it returned); shut down rather than closed, as end_world_joins may be
  // waking it from another thread.
  listener->shutdown();
}

// Ends the hosting when the session that started it is gone (signed out, another account).
void on_session_change() {
  bool stale = false;
  {
    auto& slot = host_slot();
    std::lock_guard lock(slot.mutex);
    stale = slot.world && !slot.uuid.empty() && social::social_signed_in_uuid() != slot.uuid;
  }
  if (stale) stop_hosting_world();
}

OrderedJson world_join_cmd(const Args& a, const CommandContext&) {
  return OrderedJson(join_world(a.text("world")));
}

OrderedJson party_warp_here_cmd(const Args&, const CommandContext&) { return to_ordered(warp_party()); }

}  // namespace

Json host_world(const std::string& name, const std::string& mc, const std::string& loader,
                uint16_t lan_port) {
  stop_hosting_world();
  const Json reply =
      social::social_request("POST", "/worlds", Json{{"loader", loader}, {"mc", mc}, {"name", name}});
  if (!reply.is_object() || !reply.contains("id") || !reply["id"].is_string() ||
      !is_world_id(reply["id"].get<std::string>()))
    throw Error("bad reply");
  const std::string id = reply["id"].get<std::string>();
  auto& slot = host_slot();
  {
    std::lock_guard lock(slot.mutex);
    slot.world = HostedWorld{id, name, lan_port};
    slot.token.clear();
    slot.uuid.clear();
  }
  const uint64_t generation = advance_host_generation();
  const social::SocialSession session = social::current_social_session();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.world && slot.world->id == id) {
      slot.token = session.token;
      slot.uuid = session.uuid;
    }
  }
  log::info("world", "world: hosting '{}' (LAN port {}) as {}", name, lan_port, id);
  hosting_tasks().start(spawn_task, [token = session.token, id, lan_port, generation] {
    try {
      relay_host_session(token, id, lan_port, generation);
    } catch (...) {
      log::warn("world", "world: relay host task failed: {}", current_error().text());
    }
  });
  return Json{{"id", id}};
}

void stop_hosting_world() {
  advance_host_generation();  // ends the host session and every guest pipe at once
  std::optional<HostedWorld> world;
  std::string token;
  {
    auto& slot = host_slot();
    std::lock_guard lock(slot.mutex);
    world.swap(slot.world);
    token.swap(slot.token);
    slot.uuid.clear();
  }
  if (!world) return;
  unregisters().start(spawn_task, [id = world->id, token] { delete_hosted_world(id, token); });
  log::info("world", "world: stopped hosting {}", world->id);
}

void wait_for_world_unregisters() { unregisters().wait(); }

void wait_for_world_hosting_tasks() { hosting_tasks().wait(); }

void end_world_joins() { join_links().end_all(); }

void wait_for_world_join_tasks() { join_tasks().wait(); }

std::optional<HostedWorld> hosted_world_state() {
  auto& slot = host_slot();
  std::lock_guard lock(slot.mutex);
  return slot.world;
}

OfflineGuests& offline_guests() {
  static OfflineGuests* guests = new OfflineGuests();
  return *guests;
}

uint16_t join_world(const std::string& world) {
  // The id goes into a REST path and the relay's query: nothing but its own alphabet.
  if (!is_world_id(world)) throw Error("not a world id: " + text::percent_encode(world));
  const Json reply = social::social_request("GET", "/worlds/" + world);
  const bool online = reply.is_object() && reply.contains("online") && reply["online"].is_boolean() &&
                      reply["online"].get<bool>();
  if (!online)
    throw Error(is_english() ? "The host doesn't have the world open right now"
                             : "Hostitel teď svět nemá otevřený");
  const std::string token = social::current_social_token();
  auto listener = std::make_shared<TcpListener>(TcpListener::bind_loopback());
  const uint16_t port = listener->port();
  log::info("world", "world: joining {} through 127.0.0.1:{}", world, port);
  join_tasks().start(spawn_task, [listener, token, world, generation = join_links().generation()] {
    accept_guest_game(listener, token, world, generation);
  });
  return port;
}

Json warp_party() {
  const Json presence = social::current_presence();
  Json target;
  if (const auto hosted = hosted_world_state()) {
    // The hosted world wins even while the game also names a server.
    target = Json{{"kind", "world"},
                  {"loader", member_or_null(presence, "loader")},
                  {"mc", member_or_null(presence, "mc")},
                  {"name", hosted->name},
                  {"world", hosted->id}};
  } else if (presence.is_object() && presence.contains("server") && presence["server"].is_string() &&
             presence.contains("state") && presence["state"] == "playing") {
    target = Json{{"address", presence["server"]},
                  {"instance", member_or_null(presence, "instance")},
                  {"kind", "server"},
                  {"loader", member_or_null(presence, "loader")},
                  {"mc", member_or_null(presence, "mc")}};
  } else {
    throw Error(
        is_english()
            ? "Join a server or open your world to friends first \u2014 then you can bring the whole party"
            : "Nejd\u0159\u00edv se p\u0159ipoj na server nebo otev\u0159i sv\u011bt p\u0159\u00e1tel\u016fm "
              "\u2014 pak k sob\u011b p\u0159esune\u0161 celou partu");
  }
  return social::social_request("POST", "/party/warp", Json{{"target", target}});
}

std::chrono::milliseconds set_join_idle_limit(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_join_idle_ms.exchange(limit.count()));
}

void register_commands(CommandRegistry& r) {
  r.add("world_join", RunsOn::Task, world_join_cmd);
  r.add("party_warp_here", RunsOn::Task, party_warp_here_cmd);
}

void register_services() {
  static std::once_flag once;
  std::call_once(once, [] { social::on_social_session_change(on_session_change); });
}

}  // namespace cv::world
