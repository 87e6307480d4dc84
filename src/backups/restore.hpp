#pragma once
// Putting a restored backup in place, so that a restore ended at any step leaves the instance as
// it was or as restored: what it restores is built aside, on the file system of what it replaces,
// and renamed in. The next start's sweep finishes or undoes only restores the launcher recorded
// itself, in the instance folder beside instance.json, where no pack, drop or download writes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reserved.hpp"
#include "platform/scratch.hpp"

namespace cv::backups::detail {

// Scratch folders of restores: the extracted snapshot in <dataDir>/cache, and the folder aside
// (in the game folder for a snapshot, in "saves" for a world) where the restored parts are built.
inline constexpr const char* kRestorePrefix = "restore-";
inline constexpr std::string_view kAsidePrefix = fs::kRestoreAsidePrefix;

enum class RestoreKind { snapshot, world };

// The folder aside of one restore and its record. The record, a locked folder in the instance
// folder (".restore-snapshot-XXXXXX" or ".restore-world-XXXXXX"), is made first; the aside takes
// its suffix (".corvane-restore-XXXXXX") and is made after it, new. A snapshot's record holds the
// "ready" mark once its staged tree is whole. Unless kept, both go when the object does: the aside
// first, so that no aside outlives its record.
class RestoreAside {
 public:
  RestoreAside(const std::string& instance_id, RestoreKind kind);
  ~RestoreAside();
  RestoreAside(const RestoreAside&) = delete;
  RestoreAside& operator=(const RestoreAside&) = delete;

  const std::filesystem::path& path() const { return aside_; }
  const std::filesystem::path& record() const { return record_->path(); }
  // Leaves the aside and its record for the next start's sweep, which finishes what they hold.
  void keep();

 private:
  std::optional<fs::ScratchDir> record_;
  std::filesystem::path aside_;
  bool kept_ = false;
};

// A rename as renameat2(2) makes it (`flags` 0 or RENAME_EXCHANGE): 0, or the error number.
using RenameFn =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags)>;
int rename_at(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags);

// Puts the world folder `fresh` at `target`: by one exchange where the file system can (what stood
// there goes to where `fresh` was), else by two renames, `target` to `gone` and `fresh` to `target`,
// between which the world stands only at `gone` (the next start's sweep puts it back from there). A
// missing `fresh` (a backup without files) moves `target` to `gone`. The folder of `target` is
// synced once the renames are made.
void put_world_in_place(const std::filesystem::path& fresh, const std::filesystem::path& target,
                        const std::filesystem::path& gone, const RenameFn& rename = rename_at);

// Restores the world `world` of the instance from the world backup `archive`: extracted into a
// restore's folder aside in "saves" ("new/<world>") and put in place, the old world going to
// "old/<world>" there.
void restore_world(const std::string& instance_id, const std::filesystem::path& archive,
                   const std::string& world, const RenameFn& rename = rename_at);

// Copies the extracted snapshot `scratch` into `<aside>/new`, makes it durable by one sync and
// marks it complete (the record's "ready", which names the replaced folders the snapshot lacks).
// Nothing of the instance changes.
void stage_snapshot(const std::filesystem::path& scratch, const RestoreAside& aside);

// Swaps a snapshot staged in `aside`, marked ready in `record`, into the instance: "mods", "config"
// and ".corvane" by renames (the old ones go to `<aside>/old`), the game folder synced once they
// are made, then the snapshot's other entries copied over theirs; the mark goes last. Every step
// can run again, so a restore ended or failed part-way through is finished by the next start's
// sweep. Links standing where the aside's folders or the mark are expected are refused, never
// followed.
void finish_snapshot(const std::filesystem::path& aside, const std::filesystem::path& record,
                     const std::string& instance_id, const RenameFn& rename = rename_at);

// Whether the instance folder holds a record of a restore: one in progress, or one an ended or
// failed restore left to finish.
bool has_restore_records(const std::string& instance_id);

// Finishes or undoes what the instance's recorded restores that no running job holds left: a
// snapshot marked ready is swapped in, a world that stands only aside is put back, and the asides
// and records go. Unrecorded ".corvane-restore-*" folders are left alone. Returns how many records
// went; one that cannot be settled is passed to `on_error` and kept, one whose lock another job
// holds (a restore in progress, or one being finished) is passed to `on_held` and left alone.
// The caller holds the instance's files lock (instances/files_lock.hpp).
size_t settle_restores(const std::string& instance_id,
                       const std::function<void(const std::string&)>& on_error,
                       const std::function<void(const std::filesystem::path&)>& on_held = {},
                       const RenameFn& rename = rename_at);

// The start's sweep of one instance: settle_restores under the instance's files lock (so a restore
// or another job in progress on it is waited for), unless the instance's game runs or is being
// launched: its restore is then left for later.
size_t sweep_instance_restores(const std::string& instance_id,
                               const std::function<void(const std::string&)>& on_error,
                               const RenameFn& rename = rename_at);

}  // namespace cv::backups::detail
