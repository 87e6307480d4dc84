#pragma once
// The singleplayer worlds of an instance: the folders of its "saves" that hold a "level.dat".
// The page's worlds list shows them, and the world backups archive exactly these.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::backups {

struct WorldInfo {
  std::string name;                 // the world's folder name (invalid UTF-8 replaced)
  std::string path;                 // the folder's full path
  uint64_t modified = 0;            // level.dat's modification time, Unix seconds; 0 unknown
  uint64_t size = 0;                // bytes of every file below the folder
  std::optional<std::string> icon;  // the full path of icon.png when it exists
};

// The worlds of the instance, newest level.dat first (equal times keep the listing order).
// Never fails: a missing instance, an invalid id or an unreadable folder gives fewer worlds.
std::vector<WorldInfo> list_instance_worlds(const std::string& instance_id);

// Bytes of every file below `folder`, links counted with their own size where they name a file.
// Links to folders are followed, but every folder is counted once however many links reach it,
// so a link cycle ends the walk instead of repeating it.
uint64_t world_folder_size(const std::filesystem::path& folder);

// {"name", "path", "modified", "size", "icon"} in that order.
OrderedJson world_to_json(const WorldInfo& world);

}  // namespace cv::backups
