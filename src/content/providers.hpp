#pragma once
// The one layer through which content talks to Modrinth (API v2, no key) and CurseForge (API v1,
// the "x-api-key" header): service bases, the CurseForge request, per-project file and version
// listings filtered for an instance, and the small readers of their records.
//
// Records are parsed JSON; readers take what they need and treat a missing member, or one of
// another JSON type, as absent. Requests are blocking calls made from task threads; nothing here
// caches or retries.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/kind.hpp"
#include "core/json.hpp"
#include "core/json_members.hpp"
#include "instances/instance.hpp"

namespace cv::content {

// "<CV_ENDPOINT_MODRINTH or https://api.modrinth.com>/v2".
std::string modrinth_api();
// "<CV_ENDPOINT_CURSEFORGE or https://api.curseforge.com>/v1".
std::string curseforge_api();
// The public Modrinth site, for project page links.
std::string modrinth_site();

// Query values: every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string query_encode(std::string_view value);
// One id, slug or version inside a URL path, so that "/", "?" or "#" in it cannot change the
// request.
std::string path_encode(std::string_view value);
// A compact JSON array of texts, percent-encoded for a query.
std::string json_list_query(const std::vector<std::string>& items);

// The key sent to CurseForge: the `curseforgeKey` setting trimmed, else the key built in at build
// time (empty when none was given). Never logged.
std::string curseforge_key();
// One authenticated GET of curseforge_api() + `path` (which starts with "/" and holds its query);
// the parsed body. Refusals become the user messages (no key, search not enabled, key
// rejected); other statuses "CurseForge {path} ({status})".
Json curseforge_request(const std::string& path);

// The CurseForge mod-loader type of an instance loader: forge 1, fabric 4, quilt 5, neoforge 6.
std::optional<int> curseforge_loader_type(std::string_view loader);
// The Modrinth loader names accepted for an instance loader: quilt also takes fabric mods.
std::vector<std::string> modrinth_loader_list(std::string_view loader);

// The first 50 files of a CurseForge mod for the instance's game version (and loader, for mods),
// newest first by fileDate (undated last, in their order).
std::vector<Json> fetch_curseforge_files(const std::string& mod_id, const instances::Instance& instance,
                                         ContentKind kind);
// The Modrinth versions of a project for the instance's game version (and loaders, for mods),
// in the service's order. Modpacks list every version.
std::vector<Json> fetch_modrinth_versions(const std::string& project_id, const instances::Instance& instance,
                                          ContentKind kind);

// The ordering of Modrinth versions: releases above everything else, then the publication text
// (byte order). Among equal keys the later in the list wins.
struct VersionKey {
  bool release = false;
  std::string published;
  auto operator<=>(const VersionKey&) const = default;
};
VersionKey version_preference_key(const Json& version);
// The best of `versions` by that key, or nothing for an empty list.
const Json* preferred_version(const std::vector<Json>& versions);

// The text elements of a JSON array, in order; nothing for a missing value or a non-array.
std::vector<std::string> collect_json_strings(const Json* array);
std::vector<std::string> collect_json_strings(const Json& array);

}  // namespace cv::content
