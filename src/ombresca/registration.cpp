/*
 * Runs a registration on a socket of its own: it claims the pending flag, sends the request,
 * blocks until the app reports a decision, then stores the token or the reason for failure. Once
 * the token is saved, that socket is already closed and the connection task takes over. Later
 * requests never touch a socket here: each puts a line into the task's shared outbox and waits on
 * a reply slot filed under its request id. Leaving sends a last request that way before the token
 * and outbox go, and starting the app is independent of all this.
 */
#include "ombresca/registration.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/json_members.hpp"
#include "core/version.hpp"
#include "ombresca/icon.hpp"
#include "ombresca/link.hpp"
#include "ombresca/shared.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"

extern char** environ;

namespace cv::ombresca {

namespace {

// One permission asked of the app, with its reason in both languages; registration_params picks
// the text when the request is built, so a language change shows in the next registration.
struct Scope {
  const char* scope;
  bool required;
  const char* en;
  const char* cs;
};

constexpr Scope kScopes[] = {
    {"player:read", true, "Show what's playing in the launcher's player.",
     "Ukázat, co hraje, v přehrávači launcheru."},
    {"player:control", true, "Pause, skip and seek from the launcher.",
     "Pauza, další a předchozí písnička a posun z launcheru."},
    {"queue:read", false, "Show your queue.", "Ukázat frontu písniček."},
    {"queue:write", false, "Add songs to your queue from the launcher.",
     "Přidávat písničky do fronty z launcheru."},
    {"search", false, "Search songs right in the launcher.", "Hledat písničky přímo v launcheru."},
    {"library:read", false, "Show your playlists and liked songs.", "Ukázat tvoje playlisty a oblíbené."},
    {"lyrics:read", false, "Show song lyrics in the launcher.", "Ukázat text písničky v launcheru."},
};

// Compared exactly, case included, and only in ombresca_call. ombresca_request does not consult
// this list, which is how ombresca_disconnect can send "app.unregister" although the page cannot.
constexpr const char* kAllowed[] = {
    "app.info",         "player.getState",    "player.play",       "player.pause",       "player.toggle",
    "player.next",      "player.previous",    "player.seek",       "player.playItem",    "player.setVolume",
    "player.setRepeat", "player.setShuffle",  "queue.get",         "queue.add",          "queue.remove",
    "queue.move",       "queue.playNext",     "playlist.get",      "rating.set",         "lyrics.get",
    "search.query",     "search.suggestions", "library.playlists", "library.likedSongs",
};

// The string member `key` of `obj`, when there is an `obj`.
std::optional<std::string> string_of(const Json* obj, const char* key) {
  return obj ? string_member(*obj, key) : std::nullopt;
}

// Has the shape of the app's own error reply, so ombresca_connect reads both the same way:
// "connection closed" carries no data.name and therefore ends up as the reason itself.
Json error_outcome(const std::string& message) {
  return {{"status", "error"}, {"error", {{"message", message}}}};
}

// Reads the registration connection until the decision, the end of the stream, a read error or
// the time limit.
Json wait_for_outcome(const UnixStream& stream, std::chrono::milliseconds limit) {
  // One deadline for the whole wait: unrelated lines from the app do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  LineReader reader(stream);
  for (;;) {
    std::optional<std::string> line;
    try {
      line = reader.next(deadline);
    } catch (const Error& e) {
      // The reader throws for a passed deadline and for a broken stream alike; the clock tells
      // them apart.
      if (std::chrono::steady_clock::now() >= deadline) return {{"status", "expired"}};
      return error_outcome(e.text());
    }
    if (!line) return error_outcome("connection closed");
    Json msg;
    try {
      msg = parse_json(*line);
    } catch (const Error&) {
      // A line that isn't JSON is skipped, and the wait goes on with the next one.
      continue;
    }
    if (!msg.is_object()) continue;
    const Json* id = find_member(msg, "id");
    const Json* error = find_member(msg, "error");
    // Id 1 is the one ombresca_connect gives "app.register". Only an error reply ends the wait
    // here; a plain result with that id is passed over, because the decision comes as the
    // "registration.resolved" notification.
    if (id && non_negative(*id) == 1u && error) return {{"status", "error"}, {"error", *error}};
    if (string_member(msg, "method") == "registration.resolved") {
      const Json* params = find_member(msg, "params");
      return params ? *params : Json();
    }
  }
}

void set_registration_failed(const std::string& reason, std::optional<uint64_t> retry) {
  detail::update_status([&](OmbrescaStatus& s) {
    s.pending = false;
    s.error = reason;
    s.retryAfterMs = retry;
  });
}

// The token is created 0600 before any of it is written (a temporary file renamed over the old
// one), so it is never readable by others, not even for a moment.
void save_token(const std::string& token) { fs::write_file_atomic(ombresca_token_path(), token, 0600); }

}  // namespace

Json registration_params() {
  const bool en = is_english();
  Json scopes = Json::array();
  for (const auto& s : kScopes) {
    scopes.push_back({{"reason", en ? s.en : s.cs}, {"required", s.required}, {"scope", s.scope}});
  }
  return {
      {"apiVersion", kApiVersion},
      {"appId", kAppId},
      {"description", en ? "Minecraft launcher: shows and controls your music in the launcher."
                         : "Minecraft launcher: ukazuje a ovládá tvoji hudbu v launcheru."},
      {"homepage", CV_SITE_URL},
      {"icon", "data:image/png;base64," + hash::base64_encode(icon_png())},
      {"name", kProductName},
      {"publisher", kProductName},
      {"scopes", std::move(scopes)},
  };
}

// The outer value wins: {"retryAfterMs":1000,"error":{"data":{"retryAfterMs":5000}}} gives 1000,
// and without the outer member 5000.
std::optional<uint64_t> registration_retry_after(const Json& outcome) {
  if (auto v = unsigned_of(outcome, "retryAfterMs")) return v;
  const Json* error = find_member(outcome, "error");
  const Json* data = error ? find_member(*error, "data") : nullptr;
  return data ? unsigned_of(*data, "retryAfterMs") : std::nullopt;
}

void ombresca_connect() {
  // Claimed before anything is sent: a second quick click finds the registration pending and
  // sends nothing.
  if (!detail::claim_pending()) return;
  UnixStream stream;
  try {
    stream = connect_ombresca_socket();
    stream.write_all(jsonrpc_request_line("app.register", 1, registration_params()));
  } catch (...) {
    // Nothing was asked of the app: the status is as it was.
    detail::update_status_quietly([](OmbrescaStatus& s) { s.pending = false; });
    throw;
  }
  // Pushed only now that the request is out; it also clears the error and retry time left by an
  // earlier attempt.
  detail::update_status([](OmbrescaStatus& s) {
    s.pending = true;
    s.error.reset();
    s.retryAfterMs.reset();
  });

  const Json outcome = wait_for_outcome(stream, detail::limits().registration);
  stream.close();
  const std::string status = string_member(outcome, "status").value_or("error");

  if (status == "approved") {
    std::string failure;
    if (auto token = string_member(outcome, "token")) {
      try {
        // Saved before autoconnect_ombresca, which starts a task only when a token exists. If
        // saving fails, the registration is reported as failed even though the app approved it.
        save_token(*token);
        detail::update_status([](OmbrescaStatus& s) { s.pending = false; });
        autoconnect_ombresca();
        return;
      } catch (const Error& e) {
        failure = e.text();
      }
    } else {
      failure = "no token";
    }
    set_registration_failed(failure, std::nullopt);
    throw Error(failure);
  }

  // A status other than "error" is the reason as it stands, for example "expired" after the time
  // limit.
  std::string reason = status;
  if (status == "error") {
    const Json* error = find_member(outcome, "error");
    const Json* data = error ? find_member(*error, "data") : nullptr;
    auto name = string_of(data, "name");
    // An absent name equals neither text, so such an error falls through to its message.
    if (name == "RegistrationDenied") {
      reason = "denied";
    } else if (name == "Blocked") {
      reason = "blocked";
    } else {
      reason = string_of(error, "message").value_or("error");
    }
  }
  set_registration_failed(reason, registration_retry_after(outcome));
  throw Error(reason);
}

Json ombresca_request(const std::string& method, const Json& params, std::chrono::milliseconds limit,
                      const std::string& not_connected) {
  // The shared pointer keeps this queue alive even if the link clears its outbox meanwhile.
  auto sender = detail::outbox();
  if (!sender) throw Error(not_connected);
  const uint64_t id = detail::next_request_id();
  auto slot = std::make_shared<detail::ReplySlot>();
  // Filed before the line is queued: the reply may arrive on another thread before put returns,
  // and would otherwise find no slot.
  detail::add_pending(id, slot);
  if (!sender->put(jsonrpc_request_line(method, id, params))) {
    detail::take_pending(id);
    throw Error("Ombresca isn't connected");
  }
  auto outcome = slot->wait(limit);
  // No outcome means the limit passed or the slot was closed when the connection ended; both are
  // reported as "Timeout". Taking the slot out keeps abandoned requests from piling up.
  if (!outcome) {
    detail::take_pending(id);
    throw Error("Timeout");
  }
  // The variant separates the cases: a bare string is an error text, while a result that is a JSON
  // string is still held as Json.
  if (auto* error = std::get_if<std::string>(&*outcome)) throw Error(*error);
  return std::get<Json>(*outcome);
}

Json ombresca_call(const std::string& method, const std::optional<Json>& params) {
  bool allowed = false;
  for (const char* m : kAllowed) allowed = allowed || method == m;
  if (!allowed) throw Error("method not allowed: " + method);
  // Absent and null params are both sent as an empty object.
  const Json p = params && !params->is_null() ? *params : Json::object();
  return ombresca_request(method, p, detail::limits().call,
                          tr("Ombresca není připojený", "Ombresca isn't connected"));
}

// The order matters: the farewell needs the outbox, so it goes first and delays the rest by at
// most the disconnect limit (3 s by default). The token goes before the outbox, so an autoconnect
// after the link is dropped finds nothing to connect with.
void ombresca_disconnect() {
  if (detail::outbox()) {
    try {
      ombresca_request("app.unregister", Json::object(), detail::limits().disconnect, "not connected");
    } catch (const Error&) {
      // Leaving goes on whatever the app answers.
    }
  }
  delete_ombresca_token();
  detail::clear_outbox();
  detail::update_status([](OmbrescaStatus& s) {
    s.connected = false;
    s.grantedScopes.clear();
    s.error.reset();
  });
}

void open_music_app() {
  for (const char* program : {"ombresca", "Ombresca", "pelmox"}) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program), nullptr};
    // posix_spawnp returns its error number instead of setting errno; any nonzero value moves on
    // to the next name.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) continue;
    // Reaped in the background so that no zombie stays; the launcher does not keep the app.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return;
  }
  throw Error(tr("Ombresca není nainstalovaný", "Ombresca isn't installed"));
}

}  // namespace cv::ombresca
