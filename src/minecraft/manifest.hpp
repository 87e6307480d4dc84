#pragma once
// The game vendor's version manifest, the root of every game installation.
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace cv::minecraft {

inline constexpr int64_t kManifestMaxAgeSecs = 1800;

// <VERSION_MANIFEST endpoint>/mc/game/version_manifest_v2.json
std::string version_manifest_url();
// Through cached_get_json with cache/version_manifest_v2.json and a 30-minute age.
Json fetch_version_manifest();
// Every manifest entry as {id, kind, releaseTime}, in manifest order; throws "bad manifest"
// when the manifest has no `versions` array.
OrderedJson game_versions_from(const Json& manifest);
OrderedJson game_versions();

}  // namespace cv::minecraft
