#pragma once
// Everything the page shows about one project: its card, long description, up to eight gallery
// pictures and the versions that fit the chosen instance. Reads only; nothing is cached.
#include <cstddef>
#include <string>
#include <vector>

#include "content/kind.hpp"
#include "core/json.hpp"

namespace cv::content {

// {"hit": SearchHit, "body": text, "gallery": [url...], "versions": [ProjectVersion...]}.
// Throws when the instance does not load or the project request fails; a failing version list,
// member list or description gives an empty part instead.
OrderedJson fetch_project_details(const std::string& source, const std::string& id, ContentKind kind,
                                  const std::string& instance);

// The text `url` of each object of a JSON array, in order, at most `limit`.
std::vector<std::string> gallery_urls(const Json& items, size_t limit = 8);

// {id, name, versionNumber, gameVersions, loaders, date, kind} of a Modrinth version or a
// CurseForge file.
OrderedJson modrinth_project_version(const Json& version);
OrderedJson curseforge_project_version(const Json& file);

}  // namespace cv::content
