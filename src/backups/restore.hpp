#pragma once
// Putting a restored backup in place, so that a restore ended at any step leaves the instance as
// it was or as restored: what it restores is built aside, on the file system of what it replaces,
// and renamed in.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/reserved.hpp"

namespace cv::backups::detail {

// Scratch folders of restores: the extracted snapshot in <dataDir>/cache, and the folder aside
// (in the game folder for a snapshot, in "saves" for a world) where the restored parts are built.
inline constexpr const char* kRestorePrefix = "restore-";
inline constexpr std::string_view kAsidePrefix = fs::kRestoreAsidePrefix;

// Puts the world folder `fresh` at `target` in one step; what stood there goes to where `fresh`
// was (inside the folder aside, removed with it). A missing `fresh` (a backup without files)
// moves `target` to `gone`.
void put_world_in_place(const std::filesystem::path& fresh, const std::filesystem::path& target,
                        const std::filesystem::path& gone);

// Copies the extracted snapshot `scratch` into `<aside>/new`, makes it durable by one sync and marks
// it complete ("ready", which names the replaced folders the snapshot lacks). Nothing of the
// instance changes.
void stage_snapshot(const std::filesystem::path& scratch, const std::filesystem::path& aside);

// Swaps a staged snapshot into the instance: "mods", "config" and ".corvane" by renames (the old
// ones go to `<aside>/old`), then the snapshot's other entries copied over theirs. Every step can
// run again, so a restore ended part-way through is finished by the next start's sweep.
void finish_snapshot(const std::filesystem::path& aside, const std::string& instance_id);

}  // namespace cv::backups::detail
