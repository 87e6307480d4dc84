/*
 * Resolves short service names to base URLs, using a fixed table whose entries can each be
 * replaced at run time by an environment variable. A lookup takes the variable when it is set and
 * the table's default otherwise. A second query tells whether a given URL has the same origin as
 * one of the active overrides. The environment is read again on each call, so nothing is cached
 * and both functions follow its current state.
 */
#include "net/endpoints.hpp"

#include <cstdlib>
#include <stdexcept>

#ifndef CV_SITE_URL
// A definition supplied by the build takes precedence over this default, and likewise for the two
// macros below.
#define CV_SITE_URL "https://corvane-client.invalid"
#endif
#ifndef CV_BRAND_URL
#define CV_BRAND_URL "https://corvane-brand.invalid"
#endif
#ifndef CV_SOCIAL_URL
#define CV_SOCIAL_URL "https://corvane-client.invalid"
#endif

namespace cv::net {

// The table is built once, on first use, and the returned reference stays valid until the process
// ends. A name here is also the ending of its environment variable, so renaming an entry changes
// which variable overrides it. AVATARS and SKINS have the same default but can be redirected
// separately.
const std::vector<EndpointInfo>& endpoint_table() {
  // Never freed: requests on task threads may still look addresses up while the process exits.
  static const std::vector<EndpointInfo>& table = *new std::vector<EndpointInfo>{
      {"SITE", CV_SITE_URL,
       "product web site: update manifest /latest.json, art folder /art/, offline skins and shared clip "
       "links /u/"},
      {"SOCIAL", CV_SOCIAL_URL, "the maker's web service (REST and websockets under /social)"},
      {"BRAND", CV_BRAND_URL, "the maker's brand site: shared clip links /corvane/u/"},
      {"VERSION_MANIFEST", "https://piston-meta.mojang.com", "game version manifest"},
      {"LIBRARIES", "https://libraries.minecraft.net", "game libraries repository"},
      {"RESOURCES", "https://resources.download.minecraft.net", "game asset objects"},
      {"FORGE_MAVEN", "https://maven.minecraftforge.net", "Forge Maven repository"},
      {"FORGE_FILES", "https://files.minecraftforge.net", "Forge version lists"},
      {"MAVEN_CENTRAL", "https://repo1.maven.org", "Maven Central"},
      {"FABRIC_META", "https://meta.fabricmc.net", "Fabric metadata"},
      {"QUILT_META", "https://meta.quiltmc.org", "Quilt metadata"},
      {"NEOFORGE_MAVEN", "https://maven.neoforged.net", "NeoForge Maven repository"},
      {"LAUNCHER_CONTENT", "https://launchercontent.mojang.com", "launcher news and patch notes"},
      {"ADOPTIUM", "https://api.adoptium.net", "Java runtime downloads"},
      {"MS_LOGIN", "https://login.microsoftonline.com", "Microsoft identity platform"},
      {"XBL_AUTH", "https://user.auth.xboxlive.com", "Xbox Live user authentication"},
      {"XSTS_AUTH", "https://xsts.auth.xboxlive.com", "Xbox Live security tokens"},
      {"MC_SERVICES", "https://api.minecraftservices.com", "Minecraft services (profile, skins, capes)"},
      {"SESSION_SERVER", "https://sessionserver.mojang.com", "Minecraft session server (player profiles)"},
      {"MOJANG_API", "https://api.mojang.com", "Mojang API (player names to UUIDs)"},
      {"MODRINTH", "https://api.modrinth.com", "Modrinth API"},
      {"CURSEFORGE", "https://api.curseforge.com", "CurseForge API"},
      {"AVATARS", "https://mc-heads.net",
       "player heads for the page's avatars (/avatar/{name or uuid}/{size})"},
      {"SKINS", "https://mc-heads.net",
       "player skin pictures by uuid for the page's 3D figure (/skin/{uuid})"},
      {"DOH", "https://cloudflare-dns.com",
       "DNS-over-HTTPS resolver with JSON answers (/dns-query): SRV records of game server addresses"},
  };
  return table;
}

// Removes every trailing slash, so a caller can append a path that begins with one without
// doubling it.
static std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// For DOH this reads CV_ENDPOINT_DOH. A variable that is set but empty counts as unset. The
// pointer refers to the environment's own storage, so use or copy it before the environment is
// modified.
static const char* override_for(std::string_view name) {
  std::string var = "CV_ENDPOINT_" + std::string(name);
  const char* v = std::getenv(var.c_str());
  return (v && *v) ? v : nullptr;
}

// Names match exactly, case included. The table is checked before the environment, so a variable
// for an unlisted name has no effect.
std::string endpoint(std::string_view name) {
  for (const auto& e : endpoint_table()) {
    if (name == e.name) {
      if (const char* o = override_for(name)) return strip_slash(o);
      return strip_slash(e.default_url);
    }
  }
  // An unlisted name is treated as a programming error, not as a failed request.
  throw std::logic_error("unknown endpoint " + std::string(name));
}

// scheme://host[:port] of a URL, lower-cased scheme and host.
static std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  std::string origin(
      url.substr(0, scheme_end + 3 + (host_end == std::string_view::npos ? rest.size() : host_end)));
  // The cast matters because std::tolower is undefined for negative char values other than EOF.
  for (auto& c : origin) c = char(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

bool is_overridden_origin(std::string_view url) {
  const std::string want = origin_of(url);
  // An override without a scheme also yields an empty origin, so without this check a URL lacking
  // one would compare equal to it.
  if (want.empty()) return false;
  for (const auto& e : endpoint_table()) {
    // Whole origins are compared, not prefixes, so a longer host that merely starts with the same
    // text does not match. Entries without an override are skipped, so a default address alone
    // never gives true.
    if (const char* o = override_for(e.name); o && origin_of(o) == want) return true;
  }
  return false;
}

}  // namespace cv::net
