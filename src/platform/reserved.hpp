#pragma once
// The names the launcher keeps for itself in folders that outside content fills too (a game
// folder, its saves, the instances folder): scratch folders being made, instances being built,
// restores in progress, asset copies being written. The launcher's sweeps act on them, so nothing
// from outside (a pack, a dropped file, a download) may ever put one there.
#include <string_view>

namespace cv::fs {

// A scratch folder before it is locked and named (platform/scratch.hpp).
inline constexpr std::string_view kMakingPrefix = ".making-";
// An instance being built, in the instances folder (instances/create.hpp).
inline constexpr std::string_view kStagingPrefix = ".staging-";
// A restore in progress, in a game folder or its saves (backups/restore.hpp).
inline constexpr std::string_view kRestoreAsidePrefix = ".corvane-restore-";
// Legacy asset copies being written, in a game folder's "resources" or the launcher's own copy of
// an old index (minecraft/assets.cpp).
inline constexpr std::string_view kAssetsStagingPrefix = ".corvane-assets-";

// Whether one name (a single path component) starts with a prefix above.
bool is_reserved_name(std::string_view name);
// Whether any component of the "/"-separated relative path is a reserved name.
bool has_reserved_component(std::string_view relative);

}  // namespace cv::fs
