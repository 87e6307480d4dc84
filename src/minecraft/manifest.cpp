/*
 * Fetches the version manifest through the on-disk cache and reduces it to the short list offered
 * to callers. game_versions joins the two steps, while game_versions_from needs no network and
 * works on any manifest already in memory.
 */
#include "minecraft/manifest.hpp"

#include "core/json_members.hpp"
#include "minecraft/cache.hpp"
#include "minecraft/layout.hpp"
#include "net/endpoints.hpp"
#include "platform/error.hpp"

namespace cv::minecraft {

std::string version_manifest_url() {
  return net::endpoint("VERSION_MANIFEST") + "/mc/game/version_manifest_v2.json";
}

Json fetch_version_manifest() {
  return cached_get_json(version_manifest_url(), cache_dir() / "version_manifest_v2.json",
                         kManifestMaxAgeSecs);
}

OrderedJson game_versions_from(const Json& manifest) {
  if (!manifest.is_object()) throw Error("bad manifest");
  auto versions = manifest.find("versions");
  if (versions == manifest.end() || !versions->is_array()) throw Error("bad manifest");
  // An empty versions array gives an empty list, not an error. The ordered type keeps the keys as
  // inserted, and the manifest's type comes out as kind.
  OrderedJson out = OrderedJson::array();
  for (const auto& v : *versions) {
    OrderedJson entry = OrderedJson::object();
    entry["id"] = text_of(v, "id");
    entry["kind"] = text_of(v, "type");
    entry["releaseTime"] = text_of(v, "releaseTime");
    out.push_back(std::move(entry));
  }
  return out;
}

OrderedJson game_versions() { return game_versions_from(fetch_version_manifest()); }

}  // namespace cv::minecraft
