#pragma once
// Version files in the vendor's launcher format and their inheritance chain.
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "minecraft/layout.hpp"  // version_json_path, client_jar_path

namespace cv::minecraft {

inline constexpr size_t kMaxChain = 8;

// Makes sure meta/versions/<id>/<id>.json exists, downloading it through the version manifest
// when it is missing ("Version {} doesn't exist" when the manifest does not list it).
void ensure_version_json(const std::string& id);
// The version merged with all its ancestors (at most 8 documents; a cycle is cut there).
// Missing files are fetched through the manifest; a stored file that no longer parses and
// whose SHA-1 differs from the manifest's is fetched again.
Json load_version_json(const std::string& id);
// The id whose client jar `id` uses (its `jar`, else its ancestors'); never fails.
std::string client_jar_id(const std::string& id);

// group:artifact[:classifier] of a library object (the whole name below three parts).
std::string library_key(const Json& library);
// The merge of one child document into its parent's (already merged) document.
Json merge_version(const Json& child, Json base);

}  // namespace cv::minecraft
