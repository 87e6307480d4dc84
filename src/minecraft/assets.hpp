#pragma once
// Asset indexes and content-addressed asset objects.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/task.hpp"
#include "net/download.hpp"

namespace cv::minecraft {

inline constexpr size_t kAssetDownloadLimit = 48;

// <RESOURCES endpoint>/<hh>/<hash>
std::string asset_url(const std::string& hash);
// One job per entry of an index's `objects` (key order) to <assets_root>/objects/<hh>/<hash>.
// Entries without an object value or a text hash are skipped; a hash that is not a 40-digit
// hexadecimal SHA-1 is refused with an error naming the asset.
std::vector<net::DownloadJob> collect_asset_downloads(const Json& objects,
                                                      const std::filesystem::path& assets_root);

// Fetches the version's asset index and missing objects (48 at a time, progress under `task`)
// and builds the legacy `virtual` / `map_to_resources` copies. Returns the folder the game
// uses as its assets folder.
std::filesystem::path install_assets(const Json& version, const std::filesystem::path& game_dir,
                                     const Task& task);

}  // namespace cv::minecraft
