/*
 * Asks one mod loader's version source over HTTP and turns the JSON reply into LoaderVersion
 * entries. list_loader_versions picks one of four readers by the loader name, and each reader
 * checks the kind of a JSON value before reading it, so a reply whose outer shape is unexpected
 * gives an empty list. Fabric and Quilt are asked for a single game version and keep the order of
 * the reply. Forge and NeoForge lists are narrowed to the game version here and then reversed. A
 * failed promotions request for Forge is swallowed, since it only costs the stable marks.
 */
#include "loaders/versions.hpp"

#include <algorithm>

#include "minecraft/cache.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::loaders {

namespace {

// element.loader.version, or "" when either is missing or of another kind.
std::string loader_version_of(const Json& element) {
  if (!element.is_object()) return {};
  auto loader = element.find("loader");
  if (loader == element.end() || !loader->is_object()) return {};
  auto v = loader->find("version");
  return (v != loader->end() && v->is_string()) ? v->get<std::string>() : std::string();
}

// Only a JSON true counts: a missing flag, or one of another kind such as the text "true", gives
// false.
bool loader_stable_of(const Json& element) {
  if (!element.is_object()) return false;
  auto loader = element.find("loader");
  if (loader == element.end() || !loader->is_object()) return false;
  auto s = loader->find("stable");
  return s != loader->end() && s->is_boolean() && s->get<bool>();
}

std::vector<LoaderVersion> fabric(const std::string& game) {
  const Json reply =
      net::get_json(net::endpoint("FABRIC_META") + "/v2/versions/loader/" + text::path_segment(game));
  std::vector<LoaderVersion> out;
  if (!reply.is_array()) return out;
  // Nothing is filtered here: an element without a readable version still gives an entry, with an
  // empty version.
  for (const auto& e : reply) out.push_back({loader_version_of(e), loader_stable_of(e)});
  return out;
}

std::vector<LoaderVersion> quilt(const std::string& game) {
  const Json reply =
      net::get_json(net::endpoint("QUILT_META") + "/v3/versions/loader/" + text::path_segment(game));
  std::vector<LoaderVersion> out;
  if (!reply.is_array()) return out;
  for (const auto& e : reply) {
    std::string v = loader_version_of(e);
    // The flag comes from the version text, not from the reply: "0.20.0-beta.1" has a hyphen and
    // is not stable, "0.19.2" is.
    const bool stable = v.find('-') == std::string::npos;
    out.push_back({std::move(v), stable});
  }
  return out;
}

std::vector<LoaderVersion> forge(const std::string& game) {
  const std::string base = net::endpoint("FORGE_FILES") + "/net/minecraftforge/forge/";
  const Json list = minecraft::cached_get_json(base + "maven-metadata.json",
                                               data_dir() / "cache" / "forge-maven-metadata.json", 3600);
  // Stays empty when the promotions cannot be read or name no recommended build for this game
  // version; no entry is stable then.
  std::string recommended;
  try {
    const Json promos = net::get_json(base + "promotions_slim.json");
    if (promos.is_object()) {
      auto p = promos.find("promos");
      if (p != promos.end() && p->is_object()) {
        auto r = p->find(game + "-recommended");
        if (r != p->end() && r->is_string()) recommended = r->get<std::string>();
      }
    }
  } catch (const Error&) {
    // Without promotions nothing is marked stable; the list itself still answers.
  }
  std::vector<LoaderVersion> out;
  if (!list.is_object()) return out;
  // The list is an object with game versions as keys, each holding an array of version texts.
  auto candidates = list.find(game);
  if (candidates == list.end() || !candidates->is_array()) return out;
  const std::string lead = game + "-";
  for (const auto& c : *candidates) {
    if (!c.is_string()) continue;
    const std::string v = c.get<std::string>();
    std::string_view rest = v;
    // For game 1.20.1 the entry "1.20.1-47.2.0" is compared as "47.2.0", while the returned
    // version keeps its full text.
    if (text::starts_with(rest, lead)) rest.remove_prefix(lead.size());
    out.push_back({v, !recommended.empty() && text::starts_with(rest, recommended)});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<LoaderVersion> neoforge(const std::string& game) {
  const Json reply =
      net::get_json(net::endpoint("NEOFORGE_MAVEN") + "/api/maven/versions/releases/net/neoforged/neoforge");
  std::vector<LoaderVersion> out;
  if (!reply.is_object()) return out;
  auto versions = reply.find("versions");
  if (versions == reply.end() || !versions->is_array()) return out;
  // The prefix ends in a dot, so "21.1." does not take in "21.10.5".
  const std::string prefix = neoforge_prefix(game);
  for (const auto& v : *versions) {
    if (!v.is_string()) continue;
    const std::string s = v.get<std::string>();
    if (!text::starts_with(s, prefix)) continue;
    // Pre-releases are marked "beta" or, before that, "alpha": neither counts as stable.
    const bool pre = s.find("beta") != std::string::npos || s.find("alpha") != std::string::npos;
    out.push_back({s, !pre});
  }
  // The last matching entry of the reply comes first in the result.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

OrderedJson to_json(const LoaderVersion& v) {
  OrderedJson j = OrderedJson::object();
  j["version"] = v.version;
  j["stable"] = v.stable;
  return j;
}

std::string neoforge_prefix(std::string_view game) {
  if (!text::starts_with(game, "1.")) return std::string(game) + ".";
  std::string_view rest = game.substr(2);
  auto dot = rest.find('.');
  // Without a further dot, substr up to npos takes all of the rest: "1.21" gives "21" here and
  // second stays "0".
  std::string first(rest.substr(0, dot));
  std::string second = "0";
  if (dot != std::string_view::npos) {
    std::string_view after = rest.substr(dot + 1);
    second = std::string(after.substr(0, after.find('.')));
  }
  return first + "." + second + ".";
}

std::vector<LoaderVersion> list_loader_versions(const std::string& loader, const std::string& game) {
  if (loader == "fabric") return fabric(game);
  if (loader == "quilt") return quilt(game);
  if (loader == "forge") return forge(game);
  if (loader == "neoforge") return neoforge(game);
  return {};
}

}  // namespace cv::loaders
