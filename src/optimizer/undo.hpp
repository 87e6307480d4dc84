#pragma once
// The optimizer's backups: the undo record each apply keeps in its own folder under
// <instance dir>/optimize-backups/, finding the newest folder, and undoing the apply that made it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::optimizer {

// backup.json. Every file name in it is one plain name in the instance's mods folder.
struct Backup {
  std::optional<uint32_t> ramMb;  // the instance's own memory before the apply
  bool hadOptions = false;        // options.txt existed and its copy is in the folder
  bool hadSodium = false;         // config/sodium-options.json existed and its copy is in the folder
  std::vector<std::string> installedFiles;
  std::vector<std::string> disabledFiles;

  bool operator==(const Backup&) const = default;
};

// Pretty, keys in the order above, no final line break.
std::string backup_to_text(const Backup& backup);
// Keys in any order, unknown keys skipped, a missing ramMb null. A missing or repeated key, a
// value of the wrong type, trailing data or a name that is not one plain file name throw.
Backup backup_from_text(std::string_view text);

std::filesystem::path optimize_backups_dir(std::string_view instance);
// The sub-folder (links followed) whose path sorts last; nothing without one. Never throws.
std::optional<std::filesystem::path> latest_optimize_backup(std::string_view instance);
// A new empty folder named "%Y%m%d-%H%M%S" by local time, sorting after every existing one: a
// second apply within the same second gets "-NNN" appended rather than sharing a folder.
std::filesystem::path make_optimize_backup_dir(std::string_view instance);

// Drops the content record's entries whose file exists neither as named nor with ".disabled".
void restore_disabled_files(std::string_view instance);

// Reverses the newest apply and deletes its folder. Refused while the instance's game runs or is
// being launched; throws "Nothing to undo" without a backup.
void undo_optimize(const std::string& instance);

}  // namespace cv::optimizer
