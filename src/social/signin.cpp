/*
 * Turns the launcher's active account into a live social session by one of three routes: a
 * challenge joined at the session server, a cached token checked against /me, or a password. Each
 * route ends in establish_social_session, which installs the session, starts presence with the
 * generation that install returned, and then emits the signed-in event. Tokens won with a password
 * are kept in one JSON object keyed by account id; a refused or mismatched token is erased, so the
 * next attempt asks for the password. Signing out reverses this locally: cached token, then
 * session, then event.
 */
#include "social/signin.hpp"

#include <sys/stat.h>

#include "auth/fresh.hpp"
#include "core/runtime.hpp"
#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"
#include "social/presence.hpp"
#include "social/skin_mirror.hpp"
#include "social/state.hpp"

namespace cv::social {
namespace {

// Folds only A to Z and compares other bytes exactly: "Steve" equals "sTEVE", but "Á" and "á"
// differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A refused request is not an exception here: the response is returned and the caller judges its
// status. Only a failed send throws, and its text goes through redact_secret first because callers
// show or log it.
net::HttpResponse post_json(const std::string& url, const Json& body, const std::string& secret = {}) {
  try {
    return net::http_client().send(net::json_request("POST", url, dump_compact(body)));
  } catch (const Error& e) {
    throw Error(redact_secret(e.text(), secret));
  }
}

// The task captures its own copy of the account, since the caller's may be gone before it runs.
// Call it after the session is installed: the upload compares the account with the signed-in uuid
// and does nothing without a match.
void start_skin_mirror(const auth::Account& account) {
  spawn_task([account] { upload_skin_to_social(account); });
}

// Three steps in a fixed order: fetch a serverId, join it at the session server with the access
// token, then name the same serverId to /login. The access token goes to the session server only;
// the service sees just the player name and the serverId.
Json microsoft_sign_in(const auth::Account& account) {
  const Json challenge = net::get_json(social_base() + "/challenge");
  const auto server_id = string_member(challenge, "serverId");
  if (!server_id) throw Error("bad challenge");

  const Json join{{"accessToken", account.accessToken},
                  {"selectedProfile", without_dashes(account.uuid)},
                  {"serverId", *server_id}};
  net::HttpResponse joined;
  try {
    joined =
        post_json(net::endpoint("SESSION_SERVER") + "/session/minecraft/join", join, account.accessToken);
  } catch (const Error& e) {
    throw Error("Mojang join", e);
  }
  // An unconfirmed join ends the sign-in before /login is asked, so a session already installed
  // stays as it was.
  if (!joined.ok()) {
    throw Error(
        fmt::format(fmt::runtime(tr("Mojang nepotvrdil účet ({})", "Mojang didn't confirm the account ({})")),
                    net::status_text(joined.status)));
  }
  Json reply = read_social_response(
      post_json(social_base() + "/login", Json{{"name", account.username}, {"serverId", *server_id}}));
  establish_social_session(reply);
  return reply;
}

// A store that can't be read or parsed counts as no token, so the player is asked for the password
// instead of seeing a file error.
std::optional<std::string> cached_token(const std::string& account_id) {
  try {
    return string_member(read_json(social_sessions_path()), account_id.c_str());
  } catch (...) {
    return std::nullopt;
  }
}

Json cached_token_sign_in(const auth::Account& account) {
  const auto token = cached_token(account.id);
  if (!token) throw Error(kNeedsPassword);

  net::HttpRequest req;
  req.url = social_base() + "/me";
  req.headers.push_back(bearer_header(*token));
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const Error& e) {
    throw Error(redact_secret(e.text(), *token));
  }
  // Handled ahead of read_social_response because a 401 has its own meaning here: the cached token
  // is spent and only a password helps. A failed send leaves the token in the store, so being
  // offline for a while doesn't cost the player a new password entry.
  if (res.status == 401) {
    store_social_session_token(account.id, std::nullopt);
    throw Error(kNeedsPassword);
  }
  const Json me = read_social_response(res);
  // The token must still belong to this account's name. After a rename from Alex to Steve, /me
  // still says Alex, so the token is dropped and the password asked for; a mere difference in
  // ASCII case passes.
  if (!ascii_iequal(string_member(me, "name").value_or(""), account.username)) {
    store_social_session_token(account.id, std::nullopt);
    throw Error(kNeedsPassword);
  }
  // Rebuilds the shape of a login reply, taking the token from the cache rather than from /me. An
  // absent member becomes null, which session_from_reply turns into an empty text.
  auto member = [&](const char* key) { return me.is_object() && me.contains(key) ? me[key] : Json(nullptr); };
  Json session{{"token", *token}, {"uuid", member("uuid")}, {"name", member("name")}};
  establish_social_session(session);
  start_skin_mirror(account);
  return session;
}

// The store as it is now, for a change. A file that cannot be read at all is left alone (the
// write is given up); one whose content is unusable is set aside before it is replaced.
Json load_store_for_change(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Json::object();
  // Kept outside the try below on purpose: a read failure must reach the caller's catch and cancel
  // the write. Treated as an empty store, it would lead to a file holding one account's token and
  // none of the others.
  const std::string text = fs::read_file(path);
  Json value;
  try {
    value = parse_json(text);
  } catch (...) {
    return Json::object();  // write_json keeps the unparsable file aside
  }
  // Content such as [] parses, so the catch above doesn't see it, yet the caller's access by
  // account id needs an object.
  if (!value.is_object()) {
    fs::set_aside_corrupt(path, "not a JSON object", true);
    return Json::object();
  }
  return value;
}

}  // namespace

std::filesystem::path social_sessions_path() { return data_dir() / "social-sessions.json"; }

// The generation comes from the install itself rather than from a later read, so presence stays
// tied to this session even if another sign-in lands in between. The event goes last, when a
// listener asking for the status already finds the session.
void establish_social_session(const Json& reply) {
  SocialSession session = session_from_reply(reply);
  log::info("social", "social: signed in as {} ({})", session.name, session.uuid);
  const uint64_t generation = install_social_session(session);
  start_presence(session, generation);
  emit_social_event(Json{{"type", "signed-in"}});
}

// Reads the whole store, changes one key and writes it all back, which is how the other accounts'
// tokens survive.
void store_social_session_token(const std::string& account_id, const std::optional<std::string>& token) {
  const auto path = social_sessions_path();
  try {
    Json store = load_store_for_change(path);
    if (token) {
      store[account_id] = *token;
    } else {
      store.erase(account_id);
    }
    // Tokens are secrets: the folder and the file are the owner's alone.
    std::filesystem::create_directories(path.parent_path());
    // The parent is data_dir() itself, so each save narrows the launcher's whole data folder to
    // mode 0700, including one that already existed with a wider mode.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    write_json(path, store, 0600);
    ::chmod(path.c_str(), 0600);  // an older file may have been made with a wider mode
  } catch (...) {
    log::warn("social", "social: couldn't save the session: {}", current_error().text());
  }
}

// Any kind other than "msa" takes the cached-token route, which throws kNeedsPassword when there
// is no usable token.
Json social_sign_in() {
  const auth::Account account = auth::fresh_account();
  if (account.kind == "msa") return microsoft_sign_in(account);
  return cached_token_sign_in(account);
}

Json social_login_password(const std::string& password, bool register_account) {
  const auth::Account account = auth::fresh_account();
  if (account.kind == "msa") {
    throw Error(tr("Microsoft účet se přihlašuje sám, heslo nepotřebuje",
                   "Microsoft accounts sign in by themselves, no password needed"));
  }
  const std::string url = social_base() + (register_account ? "/register" : "/login/password");
  Json reply = read_social_response(
      post_json(url, Json{{"name", account.username}, {"password", password}}, password));
  const auto token = string_member(reply, "token");
  // Without a token every later call would be refused and sign the player out again.
  if (!token || token->empty()) {
    throw Error(tr("Služba neposlala přihlašovací token, zkus to znovu",
                   "The service sent no sign-in token, try again"));
  }
  // Saved only once the token is known to be present. A failed save is just logged, so the sign-in
  // still goes through and the password is asked for again when the store has no token to offer.
  store_social_session_token(account.id, token);
  establish_social_session(reply);
  start_skin_mirror(account);
  return reply;
}

// An empty account list and an active id that matches no stored account end in the same error.
auth::Account require_active_account() {
  const auth::AccountStore store = auth::load_accounts();
  for (const auto& a : store.accounts) {
    if (a.id == store.active) return a;
  }
  throw Error(tr("Nejdřív přidej účet (vlevo dole)", "Add an account first (bottom left)"));
}

// Purely local: no request is sent to the service. The session is cleared even when the account
// lookup fails, and the event follows the clear so that a page asking for the status on it sees
// signedIn false.
void social_logout() {
  try {
    const auth::Account account = require_active_account();
    if (account.kind != "msa") store_social_session_token(account.id, std::nullopt);
  } catch (...) {
    // No active account: nothing cached to forget.
  }
  clear_social_session();
  emit_social_event(Json{{"type", "signed-out"}});
}

OrderedJson social_status() {
  const auto uuid = social_signed_in_uuid();
  return OrderedJson{{"signedIn", uuid.has_value()},
                     {"uuid", uuid ? OrderedJson(*uuid) : OrderedJson(nullptr)}};
}

// The check looks at all stored accounts, but the sign-in is for the active one. With an offline
// account active and a Microsoft one merely stored, the cached-token route runs, and a missing
// token ends as a log line.
void social_sign_in_at_startup() {
  const auth::AccountStore store = auth::load_accounts();
  bool any_msa = false;
  for (const auto& a : store.accounts) any_msa = any_msa || a.kind == "msa";
  if (!any_msa) return;
  try {
    social_sign_in();
  } catch (...) {
    log::warn("corvane_client_lib", "social sign-in skipped: {}", current_error().text());
  }
}

// An unknown id does nothing. Whether this account is the signed-in one is decided later, in
// upload_skin_to_social.
void mirror_skin_of(const std::string& account_id) {
  const auth::AccountStore store = auth::load_accounts();
  for (const auto& a : store.accounts) {
    if (a.id == account_id) {
      start_skin_mirror(a);
      return;
    }
  }
}

}  // namespace cv::social
