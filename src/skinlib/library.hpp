#pragma once
// The local skin library: <dataDir>/skin-library/<id>.png pictures and their index.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace cv::skinlib {

struct SkinEntry {
  std::string id;  // MD5 of the picture, 32 lower-case hex digits
  std::string name;
  std::string variant;  // "slim" or "classic"
  int64_t added = 0;    // Unix seconds
};

std::filesystem::path library_dir();
std::filesystem::path index_path();
// <library>/<id>.png; throws "invalid skin id" for an id that is not a plain name.
std::filesystem::path picture_path(std::string_view id);

// The index as written: two-space indent, keys id, name, variant, added, no final newline.
std::string render_index(const std::vector<SkinEntry>& entries);
// Never fails: a missing or unusable index reads as empty.
std::vector<SkinEntry> load_skin_library();
// Atomic; an unusable index is set aside before it is replaced.
void save_skin_library(const std::vector<SkinEntry>& entries);
// The entries whose picture exists, each with its path, in index order.
std::vector<std::pair<SkinEntry, std::filesystem::path>> existing_skin_entries(
    const std::vector<SkinEntry>& entries);
// Validates the picture, stores it and its entry; answers the id.
std::string add_to_skin_library(std::string_view name, std::string_view png, std::string_view variant);

OrderedJson skinlib_list();
// Reads only a file the user handed to the page or one inside the data folder
// (instances::check_user_file).
std::string skinlib_add_file(const std::string& path, const std::string& name, const std::string& variant);
std::string skinlib_add_player(const std::string& player, const std::string& name);
std::string skinlib_add_current(const std::string& account, const std::string& name);
void skinlib_apply(const std::string& account, const std::string& id);
void skinlib_rename(const std::string& id, const std::string& name);
void skinlib_remove(const std::string& id);

}  // namespace cv::skinlib
