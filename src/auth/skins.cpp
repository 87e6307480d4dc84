/*
 * Changes and resets skins, lists and switches capes, and looks up another player's skin by name.
 * Account operations start from fresh_account and branch on its kind. An "msa" account sends its
 * token to the Minecraft services, and after a skin change its profile is read again so that the
 * stored address and variant are the service's own. For other kinds a new skin becomes a PNG in
 * the data folder and an address on the account, which is then mirrored. Pictures read or
 * downloaded here are not yet validated; apply_skin does that before it touches the account.
 */
#include "auth/skins.hpp"

#include <cstring>

#include "auth/account.hpp"
#include "auth/detail.hpp"
#include "auth/fresh.hpp"
#include "auth/offline_skin.hpp"
#include "auth/xbox.hpp"
#include "core/services.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {

// The caller must make sure that b holds at least at + 4 bytes. Each char goes through uint8_t
// first, since a signed char of 0x80 or more would widen with its upper bits set and spoil the
// sum. The bytes 00 00 00 40 give 64.
uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

bool valid_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// Sends a request to the Minecraft services with the account's token; answers the status.
int send_services(const std::string& method, const std::string& path, const std::string& token,
                  net::HttpRequest req = {}) {
  req.method = method;
  req.url = net::endpoint("MC_SERVICES") + path;
  req.headers.push_back(detail::bearer(token));
  return net::http_client().send(req).status;
}

// Runs after the service has accepted a change. If the profile read throws, the new skin is
// already active there while the account still records the old one.
void store_active_skin_of(const Account& account) {
  const Json profile = fetch_profile(account.accessToken);
  auto [url, variant] = active_skin(profile);
  set_account_skin(account.id, url, variant);
}

void mirror_to_social(const Account& updated) {
  try {
    services().social.upload_skin(updated.id);
  } catch (...) {
    // The mirror reports its own failures; a skin change never fails because of it.
  }
}

}  // namespace

void validate_skin_png(std::string_view b) {
  static constexpr unsigned char kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The 24 bytes cover all that is read below: signature at 0-7, chunk length at 8-11, "IHDR" at
  // 12-15, width at 16-19 and height at 20-23. The size test must stay first, because memcmp and
  // be32 don't check bounds.
  if (b.size() < 24 || std::memcmp(b.data(), kSig, 8) != 0 || b.substr(12, 4) != "IHDR")
    throw Error(tr("Skin musí být PNG obrázek", "The skin must be a PNG image"));
  const uint32_t w = be32(b, 16), h = be32(b, 20);
  if (!(w == 64 && (h == 64 || h == 32)))
    throw Error(tr("Skin musí mít 64×64 (nebo starý 64×32) pixelů, tenhle má ",
                   "The skin must be 64×64 (or legacy 64×32) pixels, this one is ") +
                std::to_string(w) + "×" + std::to_string(h));
  if (b.size() > kMaxSkinBytes) throw Error(tr("Soubor skinu je moc velký", "The skin file is too large"));
}

std::string read_skin_file(const std::filesystem::path& path) {
  // One byte past the limit is enough for the size check to refuse it.
  std::string out;
  fs::read_chunks(path, [&](std::string_view piece) {
    // Reading goes on only while out holds at most kMaxSkinBytes, so the subtraction can't wrap
    // below zero. With 65000 bytes held, a piece of 4096 adds 537, which makes 65537 and ends the
    // reading.
    out.append(piece.substr(0, kMaxSkinBytes + 1 - out.size()));
    return out.size() <= kMaxSkinBytes;
  });
  return out;
}

std::string fetch_skin_bytes(const std::string& url) {
  if (!detail::is_http_url(url)) throw Error("skin address is not an http or https address: " + url);
  net::HttpRequest req;
  req.url = url;
  req.allow_plain_http = true;  // the texture server itself answers over plain http
  // Keep at most one byte more than a skin may have: the skin check then reports an oversized
  // picture exactly as it would for the whole of it, without holding the whole of it.
  std::string png;
  // Tells the stop caused by the callback apart from a real transfer failure, as both can surface
  // as an Error from send.
  bool full = false;
  req.on_body = [&](std::string_view piece) {
    png.append(piece.substr(0, kMaxSkinBytes + 1 - png.size()));
    full = png.size() > kMaxSkinBytes;
    return !full;
  };
  req.max_body = kMaxSkinBytes + 1;  // error pages
  net::HttpResponse r;
  try {
    r = net::http_client().send(req);
  } catch (const Error&) {
    // The picture was cut off on purpose, so the 65537 bytes go back to the caller and
    // validate_skin_png can refuse them by size. Any other failure is passed on.
    if (full) return png;
    throw;
  }
  if (!r.ok()) throw Error("GET " + url + " -> " + net::status_text(r.status));
  return png;
}

// Validation comes first, so a bad picture fails before the account is refreshed or anything is
// sent or written.
void apply_skin(const std::string& account_id, std::string_view png, const std::string& variant) {
  validate_skin_png(png);
  const Account account = fresh_account(account_id);
  if (account.kind == "msa") {
    net::HttpRequest req;
    req.multipart = {{"variant", variant, "", ""}, {"file", std::string(png), "skin.png", "image/png"}};
    const int status = send_services("POST", "/minecraft/profile/skins", account.accessToken, std::move(req));
    if (status < 200 || status > 299)
      throw Error(tr("Nahrání skinu selhalo (", "Uploading the skin failed (") + net::status_text(status) +
                  ")");
    store_active_skin_of(account);
    return;
  }
  DataFolderUse use;
  // Naming the file after its content lets the same picture reuse one file, and hex digits plus
  // ".png" satisfy the name rule of local_skin_for_url. The file is written before the account is
  // updated, so a failed write leaves the account on its old skin.
  const std::string digest = hash::md5_hex(png);
  fs::write_file_atomic(use.dir() / "skins" / (digest + ".png"), png);
  // Anything but "slim", in whatever case, is stored as "CLASSIC", including an empty or unknown
  // variant.
  const std::string stored_variant = text::iequals_ascii(variant, "slim") ? "SLIM" : "CLASSIC";
  const Account updated =
      set_account_skin(account.id, offline_skin_prefix() + digest + ".png", stored_variant);
  mirror_to_social(updated);
}

void reset_skin(const std::string& account_id) {
  const Account account = fresh_account(account_id);
  if (account.kind == "msa") {
    const int status = send_services("DELETE", "/minecraft/profile/skins/active", account.accessToken);
    if (status < 200 || status > 299)
      throw Error(tr("Reset skinu selhal (", "Resetting the skin failed (") + net::status_text(status) + ")");
    store_active_skin_of(account);
    return;
  }
  // An empty address and variant stand for no custom skin. The PNG stays in the skins folder; only
  // the account's reference to it goes.
  const Account updated = set_account_skin(account.id, "", "");
  mirror_to_social(updated);
}

OrderedJson get_capes(const std::string& account_id) {
  const Account account = fresh_account(account_id);
  OrderedJson out = OrderedJson::array();
  if (account.kind != "msa") return out;
  const Json profile = fetch_profile(account.accessToken);
  // find is called only on an object; any other reply falls through to the empty list.
  auto capes = profile.is_object() ? profile.find("capes") : profile.end();
  if (!profile.is_object() || capes == profile.end() || !capes->is_array()) return out;
  for (const auto& c : *capes) {
    OrderedJson cape = OrderedJson::object();
    cape["id"] = detail::text_or(c, "id");
    cape["alias"] = detail::text_or(c, "alias");
    cape["url"] = detail::text_or(c, "url");
    // string_member yields an optional, so a cape without a text "state" compares unequal and
    // counts as inactive.
    cape["active"] = string_member(c, "state") == std::optional<std::string>("ACTIVE");
    out.push_back(std::move(cape));
  }
  return out;
}

void set_cape(const std::string& account_id, const std::optional<std::string>& cape) {
  const Account account = fresh_account(account_id);
  if (account.kind != "msa")
    throw Error(
        tr("Minecraft capes má jen Microsoft účet — offline účet si vybere Corvane plášť v profilu u přátel",
           "Only Microsoft accounts have Minecraft capes — offline accounts pick a Corvane cape in their "
           "friends profile"));
  int status;
  if (cape) {
    // json_request supplies the body; the empty address is a placeholder that send_services
    // overwrites before it adds the token.
    status = send_services("PUT", "/minecraft/profile/capes/active", account.accessToken,
                           net::json_request("PUT", {}, dump_compact(Json{{"capeId", *cape}})));
  } else {
    status = send_services("DELETE", "/minecraft/profile/capes/active", account.accessToken);
  }
  if (status < 200 || status > 299)
    throw Error(tr("Změna capes selhala (", "Changing the cape failed (") + net::status_text(status) + ")");
}

// Takes three requests: the name gives the player's id, the id gives the session profile, and the
// profile's encoded "textures" property gives the address of the picture.
PlayerSkin lookup_player_skin(std::string_view raw_name) {
  const std::string name(text::trim(raw_name));
  // Besides catching typos, this keeps the name to letters, digits and underscores, so it can be
  // appended to the address below without escaping.
  if (!valid_player_name(name))
    throw Error(tr("Zadej herní jméno (3–16 znaků)", "Enter a player name (3–16 characters)"));

  net::HttpRequest req;
  req.url = net::endpoint("MOJANG_API") + "/users/profiles/minecraft/" + name;
  const auto r = net::http_client().send(req);
  if (r.status == 404 || r.status == 204)
    throw Error(tr("Hráč " + name + " neexistuje (nebo nemá koupený Minecraft)",
                   "Player " + name + " doesn't exist (or doesn't own Minecraft)"));
  if (!r.ok())
    throw Error(tr("Mojang neodpověděl (", "Mojang didn't answer (") + net::status_text(r.status) + ")");
  const std::string player_id = detail::text_or(detail::reply_json(r), "id");

  // The id comes from a reply: keep it one path segment.
  const Json session = net::get_json(net::endpoint("SESSION_SERVER") + "/session/minecraft/profile/" +
                                     text::path_segment(player_id));
  Json textures;
  if (auto props = session.is_object() ? session.find("properties") : session.end();
      session.is_object() && props != session.end() && props->is_array()) {
    for (const auto& p : *props) {
      // The first property named "textures" decides: the loop ends after it even if its value is
      // missing or can't be parsed.
      if (!p.is_object() || string_member(p, "name") != std::optional<std::string>("textures")) continue;
      if (auto value = string_member(p, "value")) {
        try {
          textures = parse_json(hash::base64_decode(*value));
        } catch (const Error&) {
          textures = nullptr;
        }
      }
      break;
    }
  }
  // Points into textures, which must stay alive and unchanged until the variant has been read.
  const Json* skin = nullptr;
  if (textures.is_object()) {
    auto t = textures.find("textures");
    if (t != textures.end() && t->is_object()) {
      auto s = t->find("SKIN");
      if (s != t->end() && s->is_object()) skin = &*s;
    }
  }
  const auto url = skin ? string_member(*skin, "url") : std::nullopt;
  // Also reached when the properties, the "textures" value or the SKIN entry are absent or
  // malformed, since each of those leaves skin null. Past this line skin is known to be set.
  if (!url) throw Error(tr(name + " má výchozí skin", name + " uses a default skin"));
  std::string variant = "classic";
  if (auto meta = skin->find("metadata"); meta != skin->end() && meta->is_object()) {
    if (string_member(*meta, "model") == std::optional<std::string>("slim")) variant = "slim";
  }
  return PlayerSkin{fetch_skin_bytes(*url), variant};
}

}  // namespace cv::auth
