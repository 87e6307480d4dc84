/*
 * Trades a Microsoft token reply for a Minecraft account through a chain of requests, each needing
 * the result of the one before: Xbox Live token, XSTS token, Minecraft token, profile.
 * xbox_sign_in drives the chain and throws at the first step that yields nothing usable. The
 * Minecraft token is also inspected for a Java profile, and a second login address is tried when
 * it has none. The finished account is returned to the caller, not stored.
 */
#include "auth/xbox.hpp"

#include <limits>

#include "auth/detail.hpp"
#include "core/json_members.hpp"
#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {

// Protocol constants: they name the real services whatever address a request goes to.
constexpr const char* kXblSiteName = "user.auth.xboxlive.com";
constexpr const char* kXblRelyingParty = "http://auth.xboxlive.com";
constexpr const char* kMcRelyingParty = "rp://api.minecraftservices.com/";
constexpr const char* kGameSiteDomain = "minecraft.net";
constexpr const char* kXboxSiteDomain = "xbox.com";

// Codes with a remedy the player can act on, or a known cause, get their own text; any other code
// gets the general failure message.
std::string xsts_message(uint64_t code) {
  switch (code) {
    case 2148916233u:
      return tr(std::string("Tento Microsoft účet nemá Xbox profil. Přihlas se jednou na ") +
                    kGameSiteDomain + " a zkus to znovu.",
                std::string("This Microsoft account has no Xbox profile. Sign in once at ") +
                    kGameSiteDomain + " and try again.");
    case 2148916235u:
      return tr("Xbox Live není ve tvé zemi dostupný.", "Xbox Live isn't available in your country.");
    case 2148916236u:
    case 2148916237u:
      return tr(std::string("Účet potřebuje ověření dospělosti na ") + kXboxSiteDomain + ".",
                std::string("The account needs adult verification on ") + kXboxSiteDomain + ".");
    case 2148916238u:
      return tr("Dětský účet — rodič ho musí přidat do Microsoft Family.",
                "Child account — a parent has to add it to a Microsoft Family.");
    default:
      return tr("Xbox (XSTS) přihlášení selhalo.", "Xbox (XSTS) sign-in failed.");
  }
}

// now + expires_in - 300, clamped instead of overflowing on an absurd expires_in.
int64_t expiry_from(int64_t now, int64_t expires_in) {
  int64_t out;
  // The builtin returns true on overflow and leaves a wrapped value in out, which is then replaced
  // by the limit on the side the sum was heading for. In the normal case 1700000000 + 86400 - 300
  // gives 1700086100, so a token counts as expired five minutes early.
  if (__builtin_add_overflow(now, expires_in, &out))
    out = expires_in > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  if (__builtin_sub_overflow(out, int64_t(300), &out)) out = std::numeric_limits<int64_t>::min();
  return out;
}

net::HttpResponse post_minecraft_login(const std::string& path, const Json& body) {
  return detail::post_json(net::endpoint("MC_SERVICES") + path, body);
}

}  // namespace

// Answers false instead of throwing for a token that has no dot, doesn't decode or isn't JSON, so
// the caller can treat all of these like a token without a profile.
bool token_has_java_profile(const std::string& access_token) {
  const auto first = access_token.find('.');
  if (first == std::string::npos) return false;
  const auto second = access_token.find('.', first + 1);
  std::string_view payload(access_token);
  // Takes the text between the first two dots, or all after the first if there is no second. For
  // "aaa.bbbb.cc" the dots are at 3 and 8, so 8 - 3 - 1 = 4 characters are taken from position 4.
  payload = payload.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = hash::base64url_decode(payload);
  if (!bytes) return false;
  Json claims;
  try {
    claims = parse_json(*bytes);
  } catch (const Error&) {
    return false;
  }
  if (!claims.is_object()) return false;
  auto profiles = claims.find("profiles");
  if (profiles == claims.end() || !profiles->is_object()) return false;
  auto mc = profiles->find("mc");
  return mc != profiles->end() && mc->is_string();
}

std::pair<std::string, std::string> active_skin(const Json& profile) {
  if (!profile.is_object()) return {};
  auto skins = profile.find("skins");
  if (skins == profile.end() || !skins->is_array()) return {};
  for (const auto& s : *skins) {
    // Entries that aren't objects or aren't active are passed over; the first active one ends the
    // search, and a missing variant is read as "CLASSIC".
    if (!s.is_object() || string_member(s, "state") != std::optional<std::string>("ACTIVE")) continue;
    return {detail::text_or(s, "url"), detail::text_or(s, "variant", "CLASSIC")};
  }
  return {};
}

Json fetch_profile(const std::string& access_token) {
  net::HttpRequest req;
  req.url = net::endpoint("MC_SERVICES") + "/minecraft/profile";
  req.headers = {detail::bearer(access_token)};
  const auto r = net::http_client().send(req);
  // Tested ahead of the general failure because here 404 means that the account has no Java
  // profile, which deserves its own message.
  if (r.status == 404)
    throw Error(tr("Tento účet nevlastní Minecraft Java Edition.",
                   "This account doesn't own Minecraft Java Edition."));
  if (r.ok()) return detail::reply_json(r);
  throw Error(tr("Nepodařilo se načíst profil (", "Couldn't load the profile (") +
              net::status_text(r.status) + ")");
}

Account xbox_sign_in(const Json& ms_reply) {
  const auto ms_token = string_member(ms_reply, "access_token");
  if (!ms_token) throw Error(tr("chybí MS token", "missing MS token"));
  const std::string refresh_token = detail::text_or(ms_reply, "refresh_token");

  // Xbox Live user token: judged by its JSON only.
  Json xbl_body = {
      {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", kXblSiteName}, {"RpsTicket", "d=" + *ms_token}}},
      {"RelyingParty", kXblRelyingParty},
      {"TokenType", "JWT"}};
  const Json xbl =
      detail::reply_json(detail::post_json(net::endpoint("XBL_AUTH") + "/user/authenticate", xbl_body));
  const auto xbl_token = string_member(xbl, "Token");
  // The HTTP status isn't looked at; a reply without a text "Token" is what counts as failure.
  if (!xbl_token) throw Error(tr("Xbox Live přihlášení selhalo", "Xbox Live sign-in failed"));

  Json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({*xbl_token})}}},
                    {"RelyingParty", kMcRelyingParty},
                    {"TokenType", "JWT"}};
  const Json xsts =
      detail::reply_json(detail::post_json(net::endpoint("XSTS_AUTH") + "/xsts/authorize", xsts_body));
  // Checked before the token, so that a refusal with a code gets its specific message rather than
  // the bare "XSTS failed".
  if (auto code = unsigned_of(xsts, "XErr")) throw Error(xsts_message(*code));
  const auto xsts_token = string_member(xsts, "Token");
  if (!xsts_token) throw Error(tr("XSTS selhalo", "XSTS failed"));
  std::string uhs, xid;
  if (auto claims = xsts.find("DisplayClaims"); claims != xsts.end() && claims->is_object()) {
    // The emptiness test guards front(). Of the first entry, uhs goes into the identity string
    // below and xid is kept on the account.
    if (auto xui = claims->find("xui"); xui != claims->end() && xui->is_array() && !xui->empty()) {
      uhs = detail::text_or(xui->front(), "uhs");
      xid = detail::text_or(xui->front(), "xid");
    }
  }

  // Both login addresses take this same string, so the fallback needs no new Xbox tokens.
  const std::string identity = "XBL3.0 x=" + uhs + ";" + *xsts_token;
  const auto login =
      post_minecraft_login("/authentication/login_with_xbox", Json{{"identityToken", identity}});
  Json mc = detail::reply_json_or_null(login);
  if (login.ok()) {
    // A successful status isn't enough: the token must also name a Java profile. The fallback is
    // tried once, and its reply replaces the first one whole, so the expiry read below belongs to
    // the token that is kept.
    if (!token_has_java_profile(detail::text_or(mc, "access_token"))) {
      log::warn("auth",
                "auth: login_with_xbox returned a token without a Java profile, trying launcher/login");
      const auto second =
          post_minecraft_login("/launcher/login", Json{{"platform", "PC_LAUNCHER"}, {"xtoken", identity}});
      Json alt = detail::reply_json_or_null(second);
      if (!token_has_java_profile(detail::text_or(alt, "access_token")))
        throw Error(
            tr("Mojang teď vydává vadné přihlášení (servery by hlásily Invalid session). Zkus to za pár "
               "minut znovu.",
               "Mojang is handing out broken sign-ins right now (servers would say Invalid session). Try "
               "again in a few minutes."));
      mc = std::move(alt);
    }
  } else {
    std::string detail_text = string_member(mc, "errorMessage").value_or(detail::text_or(mc, "error"));
    // A 403 is reported as a missing app approval whatever its text says; other statuses are when
    // the error text mentions an invalid app registration, in any letter case.
    if (login.status == 403 ||
        text::to_lower(detail_text).find("invalid app registration") != std::string::npos)
      throw Error(
          tr("Microsoft ještě neschválil Corvane Client pro Minecraft (AppID review). Do té doby použij "
             "offline účet.",
             "Microsoft hasn't approved Corvane Client for Minecraft yet (AppID review). Use an offline "
             "account until then."));
    throw Error(tr("Minecraft přihlášení selhalo (", "Minecraft sign-in failed (") +
                net::status_text(login.status) + ") " + detail_text);
  }

  const auto mc_token = string_member(mc, "access_token");
  if (!mc_token) throw Error(tr("chybí MC token", "missing MC token"));
  // One day, used when the reply has no whole-number expires_in. An unsigned value above the
  // int64_t maximum also keeps it, since converting that value would turn it negative.
  int64_t expires_in = 86400;
  if (auto it = mc.find("expires_in"); it != mc.end()) {
    if (it->is_number_unsigned()) {
      if (it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
        expires_in = int64_t(it->get<uint64_t>());
    } else if (it->is_number_integer()) {
      expires_in = it->get<int64_t>();
    }
  }

  // The expiry counts from the token's arrival, not from the end of the profile read.
  const int64_t expires_at = expiry_from(unix_now(), expires_in);

  const Json profile = fetch_profile(*mc_token);
  auto [skin_url, skin_variant] = active_skin(profile);

  Account a;
  const std::string profile_id = detail::text_or(profile, "id");
  // The id is derived from the profile, so signing in again as the same player gives the same
  // account id. Profile id "ab12" becomes "msa-ab12", while uuid keeps the bare "ab12".
  a.id = "msa-" + profile_id;
  a.kind = "msa";
  a.username = detail::text_or(profile, "name");
  a.uuid = profile_id;
  a.accessToken = *mc_token;
  a.refreshToken = refresh_token;
  a.expiresAt = expires_at;
  a.xuid = xid;
  a.skinUrl = std::move(skin_url);
  a.skinVariant = std::move(skin_variant);
  return a;
}

}  // namespace cv::auth
