#pragma once
// Where the game's metadata lives under the data folder. Nothing here creates a folder.
//
//   meta/versions/<id>/<id>.json   version files        meta/libraries/<maven path>   library jars
//   meta/versions/<id>/<id>.jar    client jars          meta/natives/<id>/            unpacked natives
//   meta/assets/{objects,indexes,virtual,log_configs}/  cache/                        download cache
#include <filesystem>
#include <string>
#include <string_view>

namespace cv::minecraft {

std::filesystem::path meta_dir();                                // <dataDir>/meta
std::filesystem::path cache_dir();                               // <dataDir>/cache
std::filesystem::path versions_dir();                            // <dataDir>/meta/versions
std::filesystem::path libraries_dir();                           // <dataDir>/meta/libraries
std::filesystem::path assets_dir();                              // <dataDir>/meta/assets
std::filesystem::path natives_dir(std::string_view version_id);  // <dataDir>/meta/natives/<id>

// Throws "version id {id} leaves its folder" unless `id` is one plain path component
// (not empty, not "." or "..", no "/" and no NUL). Version ids come from downloaded metadata.
void check_version_id(std::string_view id);
// meta/versions/<id>/<id>.json and meta/versions/<id>/<id>.jar; both check the id first.
std::filesystem::path version_json_path(std::string_view id);
std::filesystem::path client_jar_path(std::string_view id);

// Joins a single-component name from metadata (asset index ids and the like) under `base`;
// throws "{what} {name} leaves its folder" for anything else.
std::filesystem::path join_plain_name(const std::filesystem::path& base, std::string_view name,
                                      std::string_view what);

}  // namespace cv::minecraft
