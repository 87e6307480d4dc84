/*
 * Plays a social service for tests: accounts, messages, a clip feed, and a relay that pipes
 * WebSocket frames between a guest and a world's host. HTTP under the prefix enters through
 * answer, which handles injected failures and the routes without a token, then passes the rest to
 * authed and, for clips, to feed_route. Upgrades first pass a policy that checks the token. After
 * that a host parks a control socket, a join sends that host a connection id, and the host's data
 * connection with the same id completes the pipe. Service state is guarded by mu_, relay state by
 * the relay's own mutex.
 */
#include "support/fake_social.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "core/json_members.hpp"

namespace cv::test {
namespace {

constexpr const char* kPrefix = "/social";

FakeResponse json_reply(const Json& value, int status = 200) {
  return {.status = status, .body = value.dump()};
}

FakeResponse error_reply(int status, const std::string& text) {
  return json_reply(Json{{"error", text}}, status);
}

// Gives null for a body that isn't JSON, so callers test the shape of the value instead of
// catching exceptions.
Json body_json(const FakeRequest& req) {
  try {
    return Json::parse(req.body);
  } catch (...) {
    return nullptr;
  }
}

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

// The relay's side of the fake: its state lives apart from the fake so that the connection
// threads (joined only when `sockets` goes) never touch a half-destroyed FakeSocial.
struct FakeSocial::Relay {
  // Guards the fields below. It is not recursive, so over() and keep() must be called without it.
  mutable std::mutex mu;
  std::condition_variable cv;
  // Set once by shut and not reset. The loops look at it between reads, and join's wait has it in
  // its condition.
  bool closing = false;
  std::map<std::string, std::string> names;                           // token -> player name
  std::map<std::string, std::shared_ptr<FakeWsConnection>> controls;  // world -> host control
  std::map<std::string, std::shared_ptr<FakeWsConnection>> unpaired;  // conn -> data connection
  std::set<std::string> announced;                                    // conns told to a host
  // Weak, so the list doesn't keep finished connections alive; shut skips those that have gone.
  std::vector<std::weak_ptr<FakeWsConnection>> live;
  std::vector<std::string> targets;
  // Joins that have found their data connection and are still forwarding.
  size_t pipes = 0;
  int next_conn = 0;
  bool guest_offline = false;
  // Bytes a guest receives before its pipe is cut; negative means no cut. Each join copies the
  // value when it starts, so a later change leaves open pipes alone.
  long long cut_after = -1;

  bool over() const {
    std::lock_guard lock(mu);
    return closing;
  }
  void keep(const std::shared_ptr<FakeWsConnection>& c) {
    std::lock_guard lock(mu);
    live.push_back(c);
  }

  // Holds the host's control socket until it ends.
  void control(const std::shared_ptr<FakeWsConnection>& c) {
    const std::string world = c->upgrade().param("world").value_or("");
    keep(c);
    {
      // A connection that arrives while the fake closes is not kept: the relay's state outlives
      // the server whose sockets it would hold.
      std::lock_guard lock(mu);
      if (closing) return;
      controls[world] = c;
    }
    cv.notify_all();
    // An empty read only means that nothing came in that second. The short timeout brings the loop
    // back to check for closing.
    while (!over()) {
      const auto f = c->read(std::chrono::seconds(1));
      if (f && (f->kind == WsFrame::Kind::Close || f->kind == WsFrame::Kind::End)) break;
    }
    std::lock_guard lock(mu);
    // A second host for the same world replaces the entry. Comparing the pointer keeps the older
    // connection's exit from removing the newer one.
    if (auto it = controls.find(world); it != controls.end() && it->second == c) controls.erase(it);
  }

  // Parks the connection and returns; the forwarding runs on the thread of the matching join. The
  // map's shared_ptr keeps the connection alive until join or relay_data takes it, or shut clears
  // the map.
  void data(const std::shared_ptr<FakeWsConnection>& c) {
    keep(c);
    {
      std::lock_guard lock(mu);
      if (closing) return;
      unpaired[c->upgrade().param("conn").value_or("")] = c;
    }
    cv.notify_all();
  }

  // Forwards binary frames from `from` to `to` until `from` ends; a cut (bytes left) ends early.
  void forward(const std::shared_ptr<FakeWsConnection>& from, const std::shared_ptr<FakeWsConnection>& to,
               long long cut) {
    long long left = cut;
    while (!over()) {
      const auto f = from->read(std::chrono::seconds(1));
      if (!f) continue;
      if (f->kind == WsFrame::Kind::Close || f->kind == WsFrame::Kind::End) break;
      if (f->kind != WsFrame::Kind::Binary) continue;
      // With a cut of 10 and frames of 6 and 8 bytes, the first passes and leaves 4, then the
      // second is trimmed to 4 bytes and the loop ends. A frame that exactly reaches the limit is
      // sent whole before the end, and a cut of 0 ends at the first binary frame with nothing
      // sent.
      if (left >= 0 && static_cast<long long>(f->data.size()) >= left) {
        if (left > 0) to->send_binary(f->data.substr(0, static_cast<size_t>(left)));
        break;
      }
      if (left >= 0) left -= static_cast<long long>(f->data.size());
      if (!to->send_binary(f->data)) break;
    }
    // The opposite direction reads from `to`, so this close passes the end on to it, whichever
    // side stopped first.
    to->close();
  }

  // Runs the guest's side on its connection thread and stays here until the pipe has ended in both
  // directions.
  void join(const std::shared_ptr<FakeWsConnection>& c) {
    keep(c);
    const std::string world = c->upgrade().param("world").value_or("");
    const std::string token = c->upgrade().param("token").value_or("");
    std::shared_ptr<FakeWsConnection> host;
    std::string conn;
    Json guest;
    long long cut = -1;
    {
      std::lock_guard lock(mu);
      if (controls.count(world)) host = controls[world];
      conn = "c" + std::to_string(++next_conn);
      // Must come before the host is told: the host may open its data connection at once, and the
      // upgrade policy answers 404 for an id that isn't announced.
      announced.insert(conn);
      guest = Json{{"name", names.count(token) ? names[token] : "Steve"}, {"offline", guest_offline}};
      cut = cut_after;
    }
    // The message goes out after mu is released, so a slow send doesn't hold up the rest of the
    // relay. The host may have left since the upgrade was accepted, hence the second check. 1011
    // is the WebSocket close code for an unexpected condition on the server.
    if (!host || !host->send_text(Json{{"conn", conn}, {"guest", guest}, {"type", "open"}}.dump())) {
      c->close(1011);
      return;
    }
    std::shared_ptr<FakeWsConnection> data;
    {
      std::unique_lock lock(mu);
      // The host has ten seconds to connect back. When the relay closes, the wait ends early and
      // finds nothing, because shut empties `unpaired` under the same lock that sets `closing`.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return closing || unpaired.count(conn) > 0; });
      if (unpaired.count(conn)) {
        data = unpaired[conn];
        unpaired.erase(conn);
        ++pipes;
      }
    }
    if (!data) {
      c->close(1011);
      return;
    }
    // Each direction needs its own blocking loop: host to guest on a helper thread, guest to host
    // on this one. The cut applies only to bytes going to the guest. The helper uses `this`, so it
    // must be joined before the method returns.
    std::thread down([this, data, c, cut] { forward(data, c, cut); });
    forward(c, data, -1);
    down.join();
    std::lock_guard lock(mu);
    --pipes;
  }

  // Marks the relay closed and collects the live connections in one locked step. A host or data
  // connection that comes later sees `closing` and isn't stored, and a later join finds no host.
  void shut() {
    std::vector<std::shared_ptr<FakeWsConnection>> all;
    {
      std::lock_guard lock(mu);
      closing = true;
      for (auto& w : live)
        if (auto c = w.lock()) all.push_back(std::move(c));
      controls.clear();
      unpaired.clear();
    }
    cv.notify_all();
    // Done without mu, since the handlers this wakes need it to leave their loops.
    for (auto& c : all) c->drop();
  }
};

// The relay goes first, so that handlers waiting on a socket or for a partner can finish. The HTTP
// server is stopped here, while the members its routes reach through `this` still exist.
FakeSocial::~FakeSocial() {
  relay_->shut();
  server.stop();
}

FakeSocial::FakeSocial() : relay_(std::make_shared<Relay>()) {
  sockets.forward_http_to(server.port());
  // Returns 0 to accept an upgrade, otherwise the HTTP status to refuse it with. The token travels
  // in the query, not in a header.
  sockets.set_upgrade_policy([this](const WsUpgrade& u) {
    const auto token = u.param("token");
    // user_for_token takes and releases mu_ before the relay's mutex is locked below. Calling it
    // under that lock would reverse the order issue_token uses and could deadlock.
    const bool authed = token && user_for_token(*token);
    const std::string relay = std::string(kPrefix) + "/relay/";
    if (u.path.compare(0, relay.size(), relay) == 0) {
      std::lock_guard lock(relay_->mu);
      // Recorded before the token check, so relay_targets also lists refused attempts.
      relay_->targets.push_back(u.target);
      if (!authed) return 401;
      const std::string kind = u.path.substr(relay.size());
      if (kind == "host") return u.param("world").value_or("").empty() ? 400 : 0;
      // A guest is let in only while the world's host has its control socket registered; a data
      // connection needs an id already announced to a host.
      if (kind == "join") return relay_->controls.count(u.param("world").value_or("")) ? 0 : 404;
      if (kind == "data") return relay_->announced.count(u.param("conn").value_or("")) ? 0 : 404;
      return 404;
    }
    // `&&` binds tighter than `?:`, so this accepts the one path with a valid token and gives 401
    // for everything else, unknown paths included.
    return u.path == std::string(kPrefix) + "/ws" && authed ? 0 : 401;
  });
  // The handlers capture their own shared_ptr to the relay and not `this`, which keeps its state
  // alive for as long as they exist.
  auto relay = relay_;
  sockets.on_path(std::string(kPrefix) + "/relay/host", [relay](auto c) { relay->control(c); });
  sockets.on_path(std::string(kPrefix) + "/relay/join", [relay](auto c) { relay->join(c); });
  sockets.on_path(std::string(kPrefix) + "/relay/data", [relay](auto c) { relay->data(c); });
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    server.route_prefix(method, std::string(kPrefix) + "/",
                        [this](const FakeRequest& r) { return answer(r); });
  }
  // Stands in for the session server of the sign-in: POST /login succeeds only for a serverId
  // recorded here. A status outside 200 to 299 or an empty accessToken records nothing.
  server.route("POST", "/session/minecraft/join", [this](const FakeRequest& r) {
    const Json body = body_json(r);
    std::lock_guard lock(mu_);
    if (variants_.join_status >= 200 && variants_.join_status <= 299 && !text_of(body, "accessToken").empty())
      joined_server_ids_.push_back(text_of(body, "serverId"));
    return FakeResponse{.status = variants_.join_status, .body = "", .content_type = ""};
  });
  server.count_bodies(std::string(kPrefix) + "/upload");
  // Starting answers for the routes that set_reply can change. The keys are paths without a
  // method.
  replies_ = {{"/friends",
               Json{{"friends", Json::array()}, {"incoming", Json::array()}, {"outgoing", Json::array()}}},
              {"/party", Json{{"party", nullptr}, {"invites", Json::array()}}},
              {"/capes", Json::object()},
              {"/skins", Json::object()},
              {"/pets", Json::object()}};
}

FakeSocialUser FakeSocial::add_user(const std::string& name, const std::string& uuid,
                                    const std::string& password) {
  std::lock_guard lock(mu_);
  users_.push_back({uuid, name, password});
  return users_.back();
}

// The counter is shared with server ids and clip ids, so no number is handed out twice: after
// "srv-1" the next token for Alex is "tok-Alex-2".
std::string FakeSocial::issue_token(const std::string& name) {
  std::lock_guard lock(mu_);
  std::string token = "tok-" + name + "-" + std::to_string(++counter_);
  tokens_.emplace_back(token, name);
  // Taken while mu_ is held, which fixes the order of the two locks: mu_ first, then the relay's.
  // The relay gets its own copy of the name so that join can describe the guest without reaching
  // into FakeSocial.
  std::lock_guard relay_lock(relay_->mu);
  relay_->names[token] = name;
  return token;
}

// The token stays in tokens_, and user_for_token looks at the expired list first. Later requests
// and upgrades are refused; sockets that are already open aren't touched.
void FakeSocial::expire_token(const std::string& token) {
  std::lock_guard lock(mu_);
  expired_.push_back(token);
}

std::optional<FakeSocialUser> FakeSocial::user_for_token(const std::string& token) const {
  std::lock_guard lock(mu_);
  for (const auto& e : expired_)
    if (e == token) return std::nullopt;
  for (const auto& [t, name] : tokens_) {
    if (t != token) continue;
    for (const auto& u : users_)
      if (u.name == name) return u;
  }
  return std::nullopt;
}

FakeSocial::Variants FakeSocial::variants() const {
  std::lock_guard lock(mu_);
  return variants_;
}

void FakeSocial::set_variants(const Variants& v) {
  {
    std::lock_guard lock(mu_);
    variants_ = v;
  }
  // The relay's threads read only the relay's own copies of these two settings. The two locks are
  // taken one after the other here, not nested.
  std::lock_guard lock(relay_->mu);
  relay_->guest_offline = v.relay_guest_offline;
  relay_->cut_after = v.relay_cut_after;
}

// Waits until a host holds the control socket for `world` and gives null if the time runs out. A
// zero timeout just looks.
std::shared_ptr<FakeWsConnection> FakeSocial::relay_control(const std::string& world,
                                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(relay_->mu);
  relay_->cv.wait_for(lock, timeout, [&] { return relay_->controls.count(world) > 0; });
  return relay_->controls.count(world) ? relay_->controls[world] : nullptr;
}

// Lets a test send the host a message of its own in place of a real join. The id is registered
// before the send, for the same reason as in join. Without a host it returns false and registers
// nothing.
bool FakeSocial::relay_announce(const std::string& world, const Json& message) {
  std::shared_ptr<FakeWsConnection> host = relay_control(world, std::chrono::milliseconds(0));
  if (!host) return false;
  const std::string conn = message.is_object() && message.contains("conn") && message["conn"].is_string()
                               ? message["conn"].get<std::string>()
                               : std::string();
  {
    std::lock_guard lock(relay_->mu);
    relay_->announced.insert(conn);
  }
  return host->send_text(message.dump());
}

std::shared_ptr<FakeWsConnection> FakeSocial::relay_data(const std::string& conn,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(relay_->mu);
  relay_->cv.wait_for(lock, timeout, [&] { return relay_->unpaired.count(conn) > 0; });
  if (!relay_->unpaired.count(conn)) return nullptr;
  auto c = relay_->unpaired[conn];
  // Removing the entry hands the connection to the caller; a join waiting for the same id would no
  // longer find it.
  relay_->unpaired.erase(conn);
  return c;
}

std::vector<std::string> FakeSocial::relay_targets() const {
  std::lock_guard lock(relay_->mu);
  return relay_->targets;
}

size_t FakeSocial::relay_pipes() const {
  std::lock_guard lock(relay_->mu);
  return relay_->pipes;
}

void FakeSocial::set_reply(const std::string& route, const Json& reply) {
  std::lock_guard lock(mu_);
  for (auto& [r, v] : replies_) {
    if (r == route) {
      v = reply;
      return;
    }
  }
  replies_.emplace_back(route, reply);
}

// Each entry serves one request. Entries for the same route are used in the order they were added,
// and unlike set_reply the key includes the method, as in "GET /friends".
void FakeSocial::fail_next(const std::string& route, int status, const std::string& error_text) {
  std::lock_guard lock(mu_);
  failures_.push_back({route, {status, error_text}});
}

// The route is written as method, space, path without the prefix: "GET /friends" selects GET
// requests for "/social/friends".
std::vector<FakeRequest> FakeSocial::requests(const std::string& route) const {
  const auto space = route.find(' ');
  const std::string method = route.substr(0, space);
  const std::string path = kPrefix + route.substr(space + 1);
  std::vector<FakeRequest> out;
  for (auto& r : server.requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<Json> FakeSocial::bodies(const std::string& route) const {
  std::vector<Json> out;
  // A body that isn't JSON yields null and isn't skipped, so the result lines up with
  // requests(route).
  for (const auto& r : requests(route)) out.push_back(body_json(r));
  return out;
}

FakeResponse FakeSocial::answer(const FakeRequest& req) {
  // The routes are registered under the prefix plus "/", so the cut is always in range:
  // "/social/friends" becomes "/friends", and the route "GET /friends".
  const std::string path = req.path.substr(std::string(kPrefix).size());
  const std::string route = req.method + " " + path;
  const Json body = body_json(req);
  Variants v;
  {
    std::lock_guard lock(mu_);
    // One copy serves the rest of this method, so a set_variants call in between can't change an
    // answer halfway.
    v = variants_;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->first == route) {
        // Copies the pair before the erase destroys it. Failures come before the token check, so
        // they also hit requests that would get 401.
        auto [status, text] = it->second;
        failures_.erase(it);
        return error_reply(status, text);
      }
    }
  }

  // Routes without a token.
  if (route == "GET /challenge") {
    if (v.challenge_without_server_id) return json_reply(Json{{"message", "no challenge today"}});
    std::lock_guard lock(mu_);
    return json_reply(Json{{"serverId", "srv-" + std::to_string(++counter_)}});
  }
  if (route == "POST /login") {
    const std::string name = text_of(body, "name");
    bool joined = false;
    {
      std::lock_guard lock(mu_);
      // A match isn't used up: the same serverId can sign in again.
      for (const auto& id : joined_server_ids_) joined = joined || id == text_of(body, "serverId");
    }
    if (!joined) return error_reply(403, "not signed in");
    std::optional<FakeSocialUser> user;
    {
      std::lock_guard lock(mu_);
      for (const auto& u : users_)
        if (u.name == name) user = u;
    }
    // A joined player unknown to the fake gets an account on the spot: "Alex" becomes uuid
    // "u-Alex". add_user and issue_token lock mu_ themselves, so the lookup's lock has to be
    // released by now.
    if (!user) user = add_user(name, "u-" + name);
    return json_reply(Json{{"token", issue_token(name)}, {"uuid", user->uuid}, {"name", user->name}});
  }
  if (route == "POST /login/password" || route == "POST /register") {
    const std::string name = text_of(body, "name");
    const std::string password = text_of(body, "password");
    // Checked for login as well as for registration, so a login with five characters gets 400 and
    // not 401.
    if (password.size() < 6) return error_reply(400, "the password must have at least 6 characters");
    std::optional<FakeSocialUser> user;
    {
      std::lock_guard lock(mu_);
      for (const auto& u : users_)
        if (u.name == name) user = u;
    }
    if (route == "POST /register") {
      if (user) return error_reply(409, "that name is already taken");
      user = add_user(name, "u-" + name, password);
    } else if (!user || user->password != password) {
      return error_reply(401, "wrong name or password");
    }
    Json reply{{"uuid", user->uuid}, {"name", user->name}};
    if (!v.password_reply_without_token) reply["token"] = issue_token(name);
    return json_reply(reply);
  }
  if (route == "POST /modbot") {
    if (v.modbot_status == 429) return error_reply(429, "too many requests");
    // Statuses other than 200 and 429 answer with HTML, so a client meets an error body that it
    // can't parse as JSON.
    if (v.modbot_status != 200)
      return {.status = v.modbot_status, .body = "<html>bad gateway</html>", .content_type = "text/html"};
    return json_reply(Json{{"reply", "Try these."},
                           {"limited", false},
                           {"picks", Json::array({Json{{"query", "sodium"}, {"reason", "faster frames"}}})}});
  }

  // Everything else needs a valid token.
  const std::string auth = req.header("Authorization").value_or("");
  const std::string bearer = "Bearer ";
  // A missing header, another scheme, and an unknown or expired token all end in the same 401.
  const auto user = starts_with(auth, bearer) ? user_for_token(auth.substr(bearer.size())) : std::nullopt;
  if (!user) return error_reply(401, "session expired");
  return authed(req, route, *user);
}

FakeResponse FakeSocial::authed(const FakeRequest& req, const std::string& route,
                                const FakeSocialUser& user) {
  const std::string path = route.substr(route.find(' ') + 1);
  Variants v = variants();
  // Returns a copy made under the lock, or null for a key without a stored reply.
  auto reply_for = [&](const std::string& key) {
    std::lock_guard lock(mu_);
    for (const auto& [r, value] : replies_)
      if (r == key) return value;
    return Json(nullptr);
  };

  if (route == "GET /me") {
    if (v.me_fails_with_html)
      return {.status = 500, .body = "<html><body>Internal error</body></html>", .content_type = "text/html"};
    return json_reply(own_record(user, v.me_name));
  }
  if (route == "PUT /me") {
    // The profile travels under its own key; anything else would be stored as nothing.
    const Json body = body_json(req);
    if (!body.is_object() || !body.contains("profile") || !body["profile"].is_object())
      return error_reply(400, "profile missing");
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(profiles_.begin(), profiles_.end(),
                             [&](const auto& p) { return p.first == user.uuid; });
      if (it == profiles_.end())
        profiles_.emplace_back(user.uuid, body["profile"]);
      else
        it->second = body["profile"];
    }
    return json_reply(own_record(user, std::nullopt));
  }
  if (starts_with(route, "GET /users/")) {
    const std::string name = path.substr(std::string("/users/").size());
    std::lock_guard lock(mu_);
    for (const auto& u : users_)
      if (u.name == name) return json_reply(Json{{"uuid", u.uuid}, {"name", u.name}});
    return error_reply(404, "player doesn't use Corvane Client yet");
  }
  if (route == "GET /friends" || route == "GET /party" || route == "GET /capes" || route == "GET /skins" ||
      route == "GET /pets")
    return json_reply(reply_for(path));
  if (starts_with(route, "GET /messages/")) {
    // The conversation with that player, oldest first; "before" pages back by id.
    const std::string other = path.substr(std::string("/messages/").size());
    const auto before = req.param("before");
    Json page = Json::array();
    std::lock_guard lock(mu_);
    for (const auto& m : messages_) {
      // Both directions belong to the conversation, compared by uuid.
      const bool between =
          (m["from"] == user.uuid && m["to"] == other) || (m["from"] == other && m["to"] == user.uuid);
      // The limit is exclusive: before=3 returns ids 1 and 2. A value that isn't a number reads as
      // 0, and since ids start at 1 the page is then empty.
      if (between && (!before || m["id"].get<long long>() < std::atoll(before->c_str()))) page.push_back(m);
    }
    return json_reply(Json{{"messages", page}});
  }
  if (route == "POST /messages") {
    Json message = body_json(req);
    if (!message.is_object()) return error_reply(400, "bad message");
    std::lock_guard lock(mu_);
    // The list only grows, so size plus one gives rising ids from 1. The id, sender and time
    // overwrite whatever the client sent under those keys.
    message["id"] = static_cast<long long>(messages_.size() + 1);
    message["from"] = user.uuid;
    message["created"] = static_cast<long long>(std::time(nullptr));
    messages_.push_back(message);
    return json_reply(message);
  }
  // These only acknowledge. What GET /friends or GET /party returns stays the same until a test
  // calls set_reply.
  if (route == "POST /password" || starts_with(route, "POST /friends/") || starts_with(route, "POST /party/"))
    return json_reply(Json{{"ok", true}});
  if (route == "PUT /skin") {
    if (v.skin_status == 413) return error_reply(413, "file is over 300 MB");
    if (v.skin_status != 200) return error_reply(v.skin_status, "error");
    return json_reply(Json{{"ok", true}});
  }
  if (route == "DELETE /skin") return json_reply(Json{{"ok", true}});
  if (route == "POST /worlds") return json_reply(Json{{"id", v.world_id_is_number ? Json(1) : Json("w1")}});
  if (starts_with(route, "DELETE /worlds/")) return {.status = 204, .body = "", .content_type = ""};
  if (starts_with(route, "POST /worlds/") && route.ends_with("/invite"))
    return json_reply(Json{{"ok", true}});
  if (starts_with(route, "GET /worlds/")) return json_reply(Json{{"online", v.world_online}});
  if (route == "POST /upload") {
    if (v.upload_status == 413) return error_reply(413, "file is over 300 MB");
    if (v.upload_status != 200) return error_reply(v.upload_status, "error");
    const std::string length = req.header("Content-Length").value_or("");
    // The upload's body is counted and not kept, so the check compares the declared length with
    // the bytes received. A request without Content-Length gives an empty text and fails, even for
    // an empty body.
    if (length != std::to_string(req.body_size)) return error_reply(400, "bad length");
    const std::string name = req.param("name").value_or("");
    if (v.upload_without_url) return json_reply(Json{{"size", req.body_size}});
    return json_reply(Json{{"url", url() + "/u/" + name}, {"size", req.body_size}});
  }
  // Tests the path and not the route, so clip requests of every routed method go on to feed_route.
  if (starts_with(path, "/clips/")) return feed_route(req, route, user);
  return error_reply(404, "not found");
}

namespace {

bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

bool has_text(const Json& list, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const Json& e) { return e == text; });
}

}  // namespace

// Always assigns a new id, but keeps a "created" that the clip brings, so tests can set its age.
// The owner's uuid is filled in only if a user with that name exists. Takes mu_ itself.
std::string FakeSocial::add_feed_clip(const std::string& owner, const Json& clip) {
  std::lock_guard lock(mu_);
  FeedClip c;
  c.record = clip;
  c.record["id"] = "c" + std::to_string(++counter_);
  if (!c.record.contains("created")) c.record["created"] = static_cast<long long>(std::time(nullptr));
  c.owner_name = owner;
  for (const auto& u : users_)
    if (u.name == owner) c.owner_uuid = u.uuid;
  feed_.push_back(c);
  return c.record["id"];
}

std::vector<Json> FakeSocial::feed_reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}

FakeResponse FakeSocial::feed_route(const FakeRequest& req, const std::string& route,
                                    const FakeSocialUser& user) {
  const Json body = body_json(req);
  // The clip as `user` sees it in the feed.
  const auto view = [&](const FeedClip& c) {
    Json out = Json::object();
    for (const char* key :
         {"id", "url", "thumb", "title", "description", "tags", "hashtags", "durationMs", "created"})
      out[key] = c.record.contains(key) ? c.record[key] : Json(nullptr);
    out["ownerName"] = c.owner_name;
    out["likes"] = c.liked_by.size();
    out["liked"] = std::find(c.liked_by.begin(), c.liked_by.end(), user.uuid) != c.liked_by.end();
    out["mine"] = c.owner_uuid == user.uuid;
    return out;
  };

  if (route == "POST /clips/publish") {
    // Each contains comes before its []: body is const, and looking up a missing key in a const
    // Json isn't allowed. "captured" and "height" are required and stored, though view leaves them
    // out.
    const bool valid =
        body.is_object() && body.contains("url") && body["url"].is_string() &&
        !body["url"].get<std::string>().empty() && body.contains("title") && body["title"].is_string() &&
        body.contains("description") && body["description"].is_string() && body.contains("thumb") &&
        body["thumb"].is_string() && body.contains("tags") && is_text_list(body["tags"]) &&
        body.contains("hashtags") && is_text_list(body["hashtags"]) && body.contains("durationMs") &&
        body["durationMs"].is_number_integer() && body.contains("captured") &&
        body["captured"].is_number_integer() && body.contains("height") && body["height"].is_number_integer();
    if (!valid) return error_reply(400, "bad clip");
    const std::string id = add_feed_clip(user.name, body);
    std::lock_guard lock(mu_);
    // The lock was free after add_feed_clip, so the clip is looked up again by id. The owner's
    // uuid comes from the signed-in user, not from a match by name.
    for (auto& c : feed_) {
      if (c.record["id"] == id) {
        c.owner_uuid = user.uuid;
        return json_reply(view(c));
      }
    }
    return error_reply(500, "error");
  }
  if (route == "GET /clips/feed") {
    const std::string offset_text = req.param("offset").value_or("");
    if (offset_text.empty() || offset_text.find_first_not_of("0123456789") != std::string::npos)
      return error_reply(400, "bad offset");
    const size_t offset = std::stoul(offset_text);
    const std::string hashtag = req.param("hashtag").value_or("");
    const std::string player = req.param("player").value_or("");
    const bool mine = req.param("mine").value_or("") == "true";
    Json page = Json::array();
    size_t matched = 0;
    std::lock_guard lock(mu_);
    // Clips are appended as they are added, so walking backwards gives the latest first.
    for (auto it = feed_.rbegin(); it != feed_.rend(); ++it) {
      if (!hashtag.empty() && !has_text(it->record.value("hashtags", Json::array()), hashtag)) continue;
      if (!player.empty() && it->owner_name != player &&
          !has_text(it->record.value("tags", Json::array()), player))
        continue;
      if (mine && it->owner_uuid != user.uuid) continue;
      // Counts only clips that passed the filters. With an offset of 2 the first two matches are
      // skipped and the third opens the page.
      if (matched++ < offset) continue;
      if (page.size() == kFeedPage) break;
      page.push_back(view(*it));
    }
    return json_reply(Json{{"clips", page}});
  }

  const std::string id = text_of(body, "id");
  // Held to the end of the method, so `it` stays valid while the routes below use it.
  std::lock_guard lock(mu_);
  const auto it =
      std::find_if(feed_.begin(), feed_.end(), [&](const FeedClip& c) { return c.record["id"] == id; });
  if (route == "POST /clips/like" || route == "POST /clips/report" || route == "POST /clips/delete") {
    if (it == feed_.end()) return error_reply(404, "clip not found");
  }
  if (route == "POST /clips/like") {
    auto& likes = it->liked_by;
    const auto mine = std::find(likes.begin(), likes.end(), user.uuid);
    // Decided before the list changes, because push_back may invalidate `mine`. The route is a
    // toggle: a first call on a new clip answers 1 like and true, a second by the same user 0 and
    // false.
    const bool liked = mine == likes.end();
    if (liked)
      likes.push_back(user.uuid);
    else
      likes.erase(mine);
    return json_reply(Json{{"likes", likes.size()}, {"liked", liked}});
  }
  if (route == "POST /clips/report") {
    reports_.push_back(Json{{"id", id}, {"reason", text_of(body, "reason")}, {"by", user.uuid}});
    return json_reply(Json{{"ok", true}});
  }
  if (route == "POST /clips/delete") {
    if (it->owner_uuid != user.uuid) return error_reply(403, "not your clip");
    feed_.erase(it);
    return json_reply(Json{{"ok", true}});
  }
  return error_reply(404, "not found");
}

// Locks mu_ itself, so it must be called without it. A user who has saved no profile gets an empty
// object, and `name` replaces the account's name only in the reply.
Json FakeSocial::own_record(const FakeSocialUser& user, const std::optional<std::string>& name) {
  Json profile = Json::object();
  {
    std::lock_guard lock(mu_);
    for (const auto& [uuid, p] : profiles_)
      if (uuid == user.uuid) profile = p;
  }
  return Json{{"uuid", user.uuid},
              {"name", name.value_or(user.name)},
              {"created", 1700000000},
              {"badges", Json::array()},
              {"profile", profile}};
}

}  // namespace cv::test
