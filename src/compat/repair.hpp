#pragma once
// Crash repair for an instance's mod set: a plan of proposed actions (duplicate jars to disable,
// missing dependencies to install, version conflicts, the last crash's mixin failure), carrying
// out the actions the user kept, and taking the last repair back.
//
// Every apply first copies the mod jars and the content record into
// <instance dir>/repair-backups/<%Y%m%d-%H%M%S>[-NNN]/, a new folder that sorts after every
// earlier one; an undo restores the newest of them exactly and deletes it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/fixer.hpp"
#include "core/json.hpp"
#include "crash/crash.hpp"

namespace cv::compat {

struct RepairAction {
  std::string id;        // "disable:<jar>", "install:<slug>", "fix-conflicts" or "repair-crash"
  std::string group;     // "duplicate", "missing", "conflict" or "crash"
  std::string title;     // in the settings' language
  std::string detail;    // in the settings' language
  std::string severity;  // "error" or "warn"
  bool checked = true;

  bool operator==(const RepairAction&) const = default;
};

struct RepairPlan {
  std::vector<RepairAction> actions;  // disables, installs, fix-conflicts, repair-crash
  std::optional<crash::CrashReport> crash;
  bool undoAvailable = false;
  bool supported = false;  // Fabric and Quilt only; other loaders get the crash analysis alone
};

// Reads the mods folder, latest.log and the crash reports; changes nothing. Throws the error of
// load_instance.
RepairPlan plan_repairs(const std::string& instance);
// {"actions", "crash", "undoAvailable", "supported"}
OrderedJson repair_plan_to_json(const RepairPlan& plan);

// Backs up, then in this order whatever `ids` asks: disables, one install of the missing
// projects, the compatibility fixer, the mixin crash fixer over latest.log; the result's
// remaining is a fresh check. Refuses (before anything changes) while the instance's game runs or
// starts. A "disable:" name that is not one plain file name is passed over like a missing file.
// The instance is held for the backup and the disables, and then only while each downloaded file
// is put in place: a game started meanwhile refuses that change and the rest (what came before
// stays, and the backup with it for undo). The data folder is not moved from under it meanwhile.
FixResult repair_apply(const std::string& instance, const std::vector<std::string>& ids);
// Puts the newest backup back: the mods folder's jars become exactly those of the backup and the
// content record what it was, then the backup is deleted. Throws "Nothing to undo" without one,
// and refuses while the instance's game runs or starts.
void repair_undo(const std::string& instance);

// The last 500 lines of <game dir>/logs/latest.log, taken from its last fs::kGameTextReadCap bytes;
// none when it is missing, unreadable or that end is not UTF-8. Never throws.
std::vector<std::string> read_latest_log(std::string_view instance);
// The backup folder that sorts last, or nothing. Never throws.
std::optional<std::filesystem::path> latest_repair_backup(std::string_view instance);
// The sub-folder of `root` (links followed) whose path sorts last, leaving out names that start
// with "." (a backup being removed); nothing without one or when the folder cannot be read.
std::optional<std::filesystem::path> latest_subdir(const std::filesystem::path& root);
// A new, empty folder under `root` (created first) named after the local time "%Y%m%d-%H%M%S",
// sorting after every earlier one: a second one within the same second (or after the clock went
// back) gets a "-NNN" suffix rather than sharing a folder.
std::filesystem::path make_stamped_dir(const std::filesystem::path& root);
// The next entry of `it` that is a folder (links followed) and whose name does not start with ".";
// nothing at the end.
std::optional<std::filesystem::path> iter_subdirs(std::filesystem::directory_iterator& it);
// Removes a backup folder so that a removal cut short never leaves part of it to be taken as a whole
// backup: renamed first to a hidden name (that rename made durable), then removed.
void discard_backup(const std::filesystem::path& backup);
// Removes what discard_backup left under `root` when it was cut short. Never throws.
void remove_discarded_backups(const std::filesystem::path& root);

}  // namespace cv::compat
