#pragma once
// World backups and instance snapshots: zips of an instance's data kept in
// <dataDir>/backups/<id>/worlds and .../snapshots, listed, deleted and restored from the page.
// Every operation here blocks; commands run them on the blocking pool.
#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace cv::backups {

// Snapshot labels (fixed texts, never translated).
inline constexpr const char* kManualLabel = "rucni";
inline constexpr const char* kBeforeRestoreLabel = "pred-obnovou";

// The local time now as "%Y-%m-%d_%H-%M-%S", the time stamp of backup file names.
std::string backup_file_name();

// <dataDir>/backups/<id>; checks the id.
std::filesystem::path backups_dir(const std::string& instance_id);

// Zips saves/<world> as worlds/<world>__<time>.zip, its entries under the world's folder name.
// A backup never replaces another: a second one in the same second is "<world>__<time> (2).zip",
// which lists with the same label and a "created" that sorts after the first's. A world's name too
// long for that file name is cut short there (on a whole character); the entries keep it whole.
// Returns the archive's path. Throws "World {} doesn't exist" for a name that is not one plain
// folder name of saves.
std::string backup_world_zip(const std::string& instance_id, const std::string& world);

// Zips the game folder's mods, config, .corvane and options.txt and the instance record as
// snapshots/<label>__<time>.zip, named anew as a world backup is. Returns the archive's path.
std::string snapshot_instance_zip(const std::string& instance_id, const std::string& label);

// Backs up every world of the instance in the worlds list's order; the first failure stops and
// is thrown.
void backup_all_worlds(const std::string& instance_id);

// The backup the page names by its full path, accepted only when it exists and lies directly in
// the instance's backups folder or its "worlds" or "snapshots" folder (compared after resolving
// links), without "." or ".." components. Throws "That backup doesn't exist" otherwise.
std::filesystem::path find_backup_file(const std::string& instance_id, const std::string& file);

// Every entry of worlds/ and snapshots/ as {"file", "kind", "label", "created", "size"}, newest
// "created" first. Never fails.
OrderedJson list_backups(const std::string& instance_id);

// Removes one backup file found by find_backup_file.
void delete_backup(const std::string& instance_id, const std::string& file);

// Puts a backup back: a world backup replaces its world folder, a snapshot the mods, config,
// .corvane, options.txt and instance record. The current state is backed up first. Refused while
// the instance's game runs or is being launched. One job changes the instance's files at a time:
// the restore waits for another in progress (a restore, the start finishing an earlier one, a
// repair), and first finishes what an earlier restore left (finish_restores). A restore ended at
// any step leaves the instance as it was or (after the next start's sweep) as restored: a world is
// extracted into a folder aside in "saves" (".corvane-restore-XXXXXX") and renamed in; a snapshot
// is unpacked into a scratch folder of its own, <dataDir>/cache/restore-<id>-XXXXXX, copied into a
// folder aside in the game folder and swapped in by renames. A backup holding links is not one the
// launcher wrote and is refused before anything is written. Each folder aside is recorded in
// the instance folder before it is made. Those folders go at the end (or, after a run cut short,
// with sweep_restore_folders at the next start); a swap that fails part-way keeps them for the
// next start, which completes it, and so does the next restore, Play or change of the instance
// before its own.
void restore_backup_blocking(const std::string& instance_id, const std::string& file);

// Removes the scratch folders of restores that no running process holds (a run cut short left
// them), and the recorded folders aside, first finishing a snapshot restore that had begun its
// swap and putting back a world left only aside. Folders of those names that no record names are
// left alone, and so is an instance whose game runs. Logs what it did; never throws.
void sweep_restore_folders();

// Before a job changes the instance's files, with its files lock held: finishes what an earlier
// restore of it left unfinished. Throws, changing nothing, while the instance's game runs or is
// being launched, while another launcher process holds such a restore, or when it cannot be
// finished (the error says why).
void finish_restores(const std::string& instance_id);

}  // namespace cv::backups
