/*
 * Sends authenticated calls to the social service and turns the replies into JSON or localised
 * errors. social_request takes the current session, checks the path, sends, and on a 401 clears
 * the session before read_social_response throws. cached_social_get wraps it for a fixed set of
 * paths, with one slot and one mutex per path and each entry tagged with its session generation.
 * No slot lock is held during the network call, so the slot is looked up anew afterwards.
 */
#include "social/api.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "social/state.hpp"

namespace cv::social {
namespace {

// `service` is compared with the whole reply text, so a change of wording on the service's side
// makes that text reach the user untranslated.
struct Message {
  const char* service;
  const char* en;
  const char* cs;
};

// The service's error texts and what the user reads for each.
constexpr Message kMessages[] = {
    {"that's you", "That's you :)", "To jsi ty :)"},
    {"not signed in", "Your session expired, sign in again", "Přihlášení vypršelo, přihlas se znovu"},
    {"session expired", "Your session expired, sign in again", "Přihlášení vypršelo, přihlas se znovu"},
    {"already friends", "You're already friends", "Už jste přátelé"},
    {"the party is full", "The party is full (max 8)", "Party je plná (max 8)"},
    {"the invite expired", "The invite expired", "Pozvánka už neplatí"},
    {"file is over 300 MB", "The file is over 300 MB", "Soubor je větší než 300 MB"},
    {"already in your party", "Already in your party", "Už je v tvojí party"},
    {"wrong name or password", "Wrong password", "Špatné heslo"},
    {"that name is already taken",
     "That name is already taken — sign in with the password, or make an offline account with another name",
     "Tohle jméno už má někdo jiný — přihlas se heslem, nebo si udělej offline účet s jiným jménem"},
    {"you can only invite friends", "You can only invite friends to a party",
     "Do party můžeš pozvat jen přátele"},
    {"you can only message friends", "You can only message friends", "Psát můžeš jen přátelům"},
    {"only the party leader can do that", "Only the party leader can do that",
     "Tohle může jen vedoucí party"},
    {"player doesn't use Corvane Client yet", "That player doesn't use Corvane Client yet",
     "Tenhle hráč ještě nepoužívá Corvane Client"},
    {"that name belongs to a premium account",
     "That name belongs to a premium (bought) account, so it can't be used offline. Add an offline account "
     "with another name.",
     "Tohle jméno patří prémiovému (koupenému) účtu, offline ho použít nejde. Přidej si offline účet s jiným "
     "jménem."},
    {"too many attempts, try again in 10 minutes", "Too many attempts, try again in 10 minutes",
     "Moc pokusů, zkus to za 10 minut"},
    {"the password must have at least 6 characters", "The password needs at least 6 characters",
     "Heslo musí mít aspoň 6 znaků"},
    {"the name must be 3–16 letters, digits or _", "The name must be 3–16 letters, digits or _",
     "Jméno musí mít 3–16 znaků (písmena, číslice, _)"},
};

constexpr auto kCacheFresh = std::chrono::seconds(60);

struct CacheEntry {
  std::chrono::steady_clock::time_point stored;
  // The session generation the reply was fetched under: another session (or none) never sees it.
  uint64_t generation = 0;
  Json value;
};

// `mutex` guards `entry`. Call entry_of with it held, and use the returned pointer only until it
// is released, since another thread may then replace or reset the entry.
struct CacheSlot {
  const char* path;
  std::mutex mutex;
  std::optional<CacheEntry> entry;

  // The entry when it belongs to session `generation`; an older session's entry is dropped.
  const CacheEntry* entry_of(uint64_t generation) {
    if (entry && entry->generation != generation) entry.reset();
    return entry ? &*entry : nullptr;
  }
};

std::array<CacheSlot, 3>& cache_slots() {
  // A slot holds a mutex and can't be copied or moved, so the array is built in place and handed
  // out by reference.
  static std::array<CacheSlot, 3> slots{{{"/capes", {}, {}}, {"/skins", {}, {}}, {"/pets", {}, {}}}};
  return slots;
}

// Matches the whole path, query included: "/capes" has a slot, "/capes?x=1" gives null.
CacheSlot* slot_for(const std::string& path) {
  for (auto& s : cache_slots()) {
    if (path == s.path) return &s;
  }
  return nullptr;
}

// The age is cut to whole seconds: 59.9 s counts as 59 and is fresh, 60 s is not. A stored time
// ahead of now also counts as fresh.
bool is_fresh(std::chrono::steady_clock::time_point stored) {
  const auto now = monotonic_now();
  if (now < stored) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored) < kCacheFresh;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Paths come from the page; they stay inside the service's folder, escaped dots and slashes
// included (the route is checked as the service will decode it).
void check_path(const std::string& path) {
  // Without a '?' find gives npos and substr keeps the whole path. Dot segments are looked for in
  // this part only, while the character check below covers the query too.
  const std::string_view route = std::string_view(path).substr(0, path.find('?'));
  bool ok = !route.empty() && route.front() == '/';
  for (char c : path) {
    // As a signed char, a byte of 0x80 or more would be negative and fall under the 0x20 test, so
    // UTF-8 text would be refused.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\' || c == '#') ok = false;
  }
  std::string decoded;
  for (size_t i = 0; i < route.size(); ++i) {
    // Decodes valid escapes only: "/a/%2e%2E/b" becomes "/a/../b" and is refused below, while a
    // '%' without two hex digits after it is kept as it is.
    if (route[i] == '%' && i + 2 < route.size() && hex_value(route[i + 1]) >= 0 &&
        hex_value(route[i + 2]) >= 0) {
      decoded += char(hex_value(route[i + 1]) * 16 + hex_value(route[i + 2]));
      i += 2;
    } else {
      decoded += route[i];
    }
  }
  // Repeated on the decoded text because "%5C" shows its backslash only now.
  if (decoded.find('\\') != std::string::npos) ok = false;
  // Starts past the leading slash. "/a/.." yields "a" from 1 to 2, then ".." from 3 to 5, which
  // fails; a trailing slash yields an empty segment, which passes.
  for (size_t start = 1; ok && start <= decoded.size();) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view seg = std::string_view(decoded).substr(start, end - start);
    if (seg == "." || seg == "..") ok = false;
    start = end + 1;
  }
  if (!ok) throw Error("not a path of the social service: " + path);
}

}  // namespace

std::string social_base() { return net::endpoint("SOCIAL") + "/social"; }

std::string localize_social_error(const std::string& text) {
  for (const auto& m : kMessages) {
    if (text == m.service) return is_english() ? m.en : m.cs;
  }
  return text;
}

Json read_social_response(const net::HttpResponse& response) {
  Json value;
  try {
    // A parse failure must not escape here: an error status with an HTML body still has to reach
    // the status check and throw the service error.
    value = parse_json(response.body);
  } catch (...) {
    value = nullptr;
  }
  if (response.ok()) return value;
  throw Error(localize_social_error(string_member(value, "error").value_or("error")));
}

std::pair<std::string, std::string> bearer_header(const std::string& token) {
  return {"Authorization", "Bearer " + token};
}

std::string redact_secret(std::string text, std::string_view secret) {
  // An empty search text matches at every position, so the loop below would insert masks without
  // end.
  if (secret.empty()) return text;
  // The search resumes after the three-character mask, so a secret made of asterisks can't match
  // its own replacement.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

Json social_request(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  // One copy of the session serves the whole call, so the token masked below is the one that was
  // sent, even if the session changes meanwhile.
  const SocialSession session = current_social_session();
  check_path(path);
  net::HttpRequest req;
  req.method = method;
  req.url = social_base() + path;
  req.headers.push_back(bearer_header(session.token));
  if (body) {
    req.body = dump_compact(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const Error& e) {
    throw Error(redact_secret(e.text(), session.token));
  }
  // The session is cleared before the event goes out, so a listener that asks for the state
  // already finds it signed out. The reply is still read afterwards, and its status makes that
  // throw.
  if (res.status == 401) {
    clear_social_session();
    emit_social_event(Json{{"type", "signed-out"}});
  }
  return read_social_response(res);
}

Json cached_social_get(const std::string& path) {
  CacheSlot* slot = slot_for(path);
  if (!slot) return Json::object();
  // Read before the session: a reply fetched while the session changes is tagged with the older
  // generation and so never served to the newer session.
  const uint64_t generation = social_session_generation();
  {
    // The lock ends with this block, so a slow request doesn't hold up other readers. Two callers
    // may therefore both fetch, and the later store wins.
    std::lock_guard lock(slot->mutex);
    const CacheEntry* e = slot->entry_of(generation);
    if (e && is_fresh(e->stored)) return e->value;
  }
  if (!social_signed_in_uuid()) return Json::object();
  try {
    Json reply = social_request("GET", path);
    std::lock_guard lock(slot->mutex);
    // Stamped when the reply has arrived, so the time the request took doesn't shorten its 60
    // seconds.
    slot->entry = CacheEntry{monotonic_now(), generation, reply};
    return reply;
  } catch (...) {
    log::debug("social", "social: {}: {}", path, current_error().text());
    std::lock_guard lock(slot->mutex);
    // Looked up again because the slot was unlocked during the request: the earlier pointer may no
    // longer be valid.
    const CacheEntry* e = slot->entry_of(generation);
    return e ? e->value : Json::object();
  }
}

void drop_social_cache(const std::string& path) {
  if (CacheSlot* slot = slot_for(path)) {
    std::lock_guard lock(slot->mutex);
    slot->entry.reset();
  }
}

std::string without_dashes(std::string uuid) {
  std::erase(uuid, '-');
  return uuid;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // The unsigned value keeps u >> 4 within 0 to 15 as an index: "é" is the bytes C3 A9 and
    // becomes "%C3%A9".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace cv::social
