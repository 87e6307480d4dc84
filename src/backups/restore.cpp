#include "backups/restore.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backups/backups.hpp"
#include "backups/files.hpp"
#include "backups/zip.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/scratch.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

namespace detail {

namespace {

// The parts a snapshot replaces whole; the others it holds are copied over what stands.
constexpr const char* kReplacedParts[] = {"mods", "config", ".corvane"};

// Records of restores in the instance folder, by the kind of what they restore.
constexpr const char* kSnapshotRecordPrefix = ".restore-snapshot-";
constexpr const char* kWorldRecordPrefix = ".restore-world-";
// A "ready" mark names at most the three replaced parts: anything longer is not one the launcher wrote.
constexpr size_t kMarkMaxBytes = 256;

const char* record_prefix(RestoreKind kind) {
  return kind == RestoreKind::snapshot ? kSnapshotRecordPrefix : kWorldRecordPrefix;
}

// Where the restores of the instance build their asides.
sfs::path aside_parent(const std::string& instance_id, RestoreKind kind) {
  const sfs::path game = instances::game_dir(instance_id);
  return kind == RestoreKind::snapshot ? game : game / "saves";
}

// The aside a record names: the record's own suffix after the aside prefix.
sfs::path aside_of(const sfs::path& record, const sfs::path& parent, RestoreKind kind) {
  const std::string name = record.filename().native();
  return parent / (std::string(kAsidePrefix) + name.substr(std::string_view(record_prefix(kind)).size()));
}

void move(const sfs::path& from, const sfs::path& to, const RenameFn& rename = rename_at) {
  if (const int err = rename(from, to, 0))
    throw Error(fmt::format("move {} to {}", from.string(), to.string()), os_error(err));
}

// What stands at `p`, its last step not followed: a mode, or 0 when nothing does.
mode_t kind_of(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool is_folder_nofollow(const sfs::path& p) { return S_ISDIR(kind_of(p)); }

// A folder of the aside that must be a real one: a link standing there is never followed.
void require_folder(const sfs::path& p) {
  if (!is_folder_nofollow(p)) throw Error(fmt::format("{} is not a folder", p.string()));
}

// A mark the launcher wrote: a regular file of a few bytes, read without following a link.
std::string read_mark(const sfs::path& p) {
  const Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) throw Error("read " + p.string(), os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error("read " + p.string(), os_error(errno));
  if (!S_ISREG(st.st_mode) || st.st_size > off_t(kMarkMaxBytes))
    throw Error(fmt::format("read {}: not a mark of a restore", p.string()));
  std::string out(kMarkMaxBytes + 1, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("read " + p.string(), os_error(errno));
    if (n == 0) break;
    got += size_t(n);
    if (got > kMarkMaxBytes) throw Error(fmt::format("read {}: not a mark of a restore", p.string()));
  }
  out.resize(got);
  return out;
}

bool names_line(const std::string& lines, std::string_view name) {
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    if (std::string_view(lines).substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// Renames `from` to `to` unless something stands at `to` (then false), through `rename` where the
// file system can refuse to replace, else as fs::rename_no_replace does without it.
bool move_no_replace(const sfs::path& from, const sfs::path& to, const RenameFn& rename) {
  const int err = rename(from, to, RENAME_NOREPLACE);
  if (err == 0) return true;
  if (err == EEXIST || err == ENOTEMPTY) return false;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return fs::rename_no_replace(from, to);
  throw os_error(err);
}

// A world an ended restore left only in "old" goes back to its place, as it was before the restore;
// one whose place holds the restored world (the restore made both of its renames, "new" holds it no
// more) stays aside and goes with it: the restore's safety copy holds it. A world whose place
// something else took between the two renames is kept aside with its record, never removed.
void put_back_worlds(const sfs::path& aside, const sfs::path& saves, const std::string& instance_id,
                     const RenameFn& rename) {
  const sfs::path old = aside / "old";
  if (!kind_of(old)) return;
  require_folder(old);
  for (const std::string& name : list_names(old)) {
    const std::string shown = text::to_valid_utf8(name);
    const bool back = with_context("put back the world " + shown,
                                   [&] { return move_no_replace(old / name, saves / name, rename); });
    if (back) {
      fs::sync_folder_of(saves / name);
      log::info("backups", "put back the world {} of {} that an earlier run's restore left aside", shown,
                text::to_valid_utf8(instance_id));
    } else if (kind_of(aside / "new" / name)) {
      // Kept until the user takes it: every job of the instance is refused until then, so the
      // text says where it is and what to do (the folder is hidden).
      const std::string kept = text::to_valid_utf8((old / name).native());
      throw Error(
          tr("Svět „" + shown + "“ z nedokončené obnovy zůstal ve složce " + kept +
                 ", protože na jeho místě teď stojí jiný. Přesuň tu složku jinam (třeba do „saves“ pod "
                 "jiným jménem) a zkus to znovu.",
             "The world “" + shown + "” of an unfinished restore was kept in the folder " + kept +
                 ", because something else now stands in its place. Move that folder elsewhere (into "
                 "“saves” under another name, say) and try again."));
    }
  }
}

// Names of the instance folder that are records of restores.
std::vector<std::string> record_names(const std::string& instance_id) {
  std::vector<std::string> out;
  std::error_code ec;
  for (sfs::directory_iterator it(instances::instance_dir(instance_id), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    for (const RestoreKind kind : {RestoreKind::snapshot, RestoreKind::world})
      if (name.starts_with(record_prefix(kind))) out.push_back(name);
  }
  return out;
}

}  // namespace

int rename_at(const sfs::path& from, const sfs::path& to, unsigned flags) {
  // The test seam's switch stands for a file system that cannot exchange (exFAT, FUSE, network).
  if ((flags & RENAME_EXCHANGE) && test_switch("no-exchange")) return EINVAL;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

RestoreAside::RestoreAside(const std::string& instance_id, RestoreKind kind) {
  const sfs::path parent = aside_parent(instance_id, kind);
  with_context("create " + parent.string(), [&] { fs::create_dirs(parent); });
  for (;;) {
    record_.emplace(instances::instance_dir(instance_id), record_prefix(kind));
    aside_ = aside_of(record_->path(), parent, kind);
    if (::mkdir(aside_.c_str(), 0777) == 0) return;
    if (errno != EEXIST) throw Error("create " + aside_.string(), os_error(errno));
    // Something not of this restore has the name: another record, another name.
    record_->remove();
    record_.reset();
  }
}

RestoreAside::~RestoreAside() {
  if (kept_) return;
  try {
    fs::remove_tree(aside_);
  } catch (...) {
    record_->keep();  // the next start's sweep removes what is left of the aside, then the record
  }
}

void RestoreAside::keep() {
  kept_ = true;
  record_->keep();
}

void put_world_in_place(const sfs::path& fresh, const sfs::path& target, const sfs::path& gone,
                        const RenameFn& rename) {
  const auto put = [&] {
    if (!fs::entry_exists(fresh)) {
      if (fs::entry_exists(target)) move(target, gone, rename);
      return;
    }
    if (move_no_replace(fresh, target, rename)) return;
    const int err = rename(fresh, target, RENAME_EXCHANGE);
    if (err == 0) return;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
      throw Error("replace " + target.string(), os_error(err));
    // A file system that cannot exchange: the world stands only at `gone` between these two renames.
    move(target, gone, rename);
    test_pause_point("world-aside");
    try {
      move(fresh, target, rename);
    } catch (const Error&) {
      rename(gone, target, 0);  // the world as it was, rather than none
      throw;
    }
  };
  put();
  // The renames reach the disk before the restore reports them done.
  fs::sync_folder_of(target);
}

void restore_world(const std::string& instance_id, const sfs::path& archive, const std::string& world,
                   const RenameFn& rename) {
  const sfs::path saves = instances::game_dir(instance_id) / "saves";
  const sfs::path target = saves / world;
  // Extracted aside inside "saves" itself and renamed in as the last step, so a restore ended
  // part-way leaves the world as it was. Its links are judged as standing in "saves", through
  // the links standing there.
  RestoreAside aside(instance_id, RestoreKind::world);
  extract_zip(archive, aside.path() / "new", {}, saves);
  fs::sync_tree(aside.path() / "new");
  const sfs::path gone = aside.path() / "old" / world;
  fs::create_dirs(gone.parent_path());
  try {
    put_world_in_place(aside.path() / "new" / world, target, gone, rename);
  } catch (...) {
    if (fs::entry_exists(target) || !fs::entry_exists(gone)) throw;
    aside.keep();
    throw Error(tr("Svět zůstal stranou, na místo ho vrátí příští spuštění launcheru",
                   "The world was left aside; the launcher's next start puts it back"),
                current_error());
  }
}

void stage_snapshot(const sfs::path& scratch, const RestoreAside& aside) {
  const sfs::path fresh = aside.path() / "new";
  fs::create_dirs(fresh);
  for (const std::string& name : list_names(scratch)) {
    const sfs::path from = scratch / name;
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      copy_dir_recursive(from, fresh / name, scratch, {.sync = fs::Sync::deferred});
    } else {
      if (!stays_within(scratch, from))
        throw Error(fmt::format("copy {}: the link leads outside {}", from.string(), scratch.string()));
      with_context("copy " + from.string(),
                   [&] { fs::copy_file_atomic(from, fresh / name, fs::Sync::deferred); });
    }
  }
  // The staged tree is complete here: it reaches the disk, then the record says so, with the parts
  // it lacks.
  fs::sync_tree(fresh);
  std::string lacking;
  for (const char* part : kReplacedParts)
    if (!fs::entry_exists(fresh / part)) lacking += std::string(part) + "\n";
  fs::write_file_atomic(aside.record() / "ready", lacking);
}

void finish_snapshot(const sfs::path& aside, const sfs::path& record, const std::string& instance_id,
                     const RenameFn& rename) {
  const sfs::path inst = instances::instance_dir(instance_id);
  const sfs::path game = instances::game_dir(instance_id);
  const sfs::path fresh = aside / "new";
  const sfs::path old = aside / "old";
  const std::string lacking = read_mark(record / "ready");
  require_folder(aside);
  require_folder(fresh);
  if (!kind_of(old)) fs::create_dirs(old);
  require_folder(old);
  for (const char* part : kReplacedParts) {
    // A part still in "new" has not been moved in yet; one the snapshot lacks is only moved out.
    const mode_t staged = kind_of(fresh / part);
    if (S_ISLNK(staged)) throw Error(fmt::format("{} is a link", (fresh / part).string()));
    if (!staged && !names_line(lacking, part)) continue;
    if (fs::entry_exists(game / part)) {
      fs::remove_tree(old / part);
      move(game / part, old / part, rename);
    }
    if (staged) move(fresh / part, game / part, rename);
  }
  // The swap reaches the disk before anything is copied over it.
  fs::sync_folder_of(game / kReplacedParts[0]);
  for (const std::string& name : list_names(fresh)) {
    const sfs::path from = fresh / name;
    const sfs::path target = name == "instance.json" ? inst / name : game / name;
    const mode_t mode = kind_of(from);
    if (S_ISLNK(mode)) throw Error(fmt::format("{} is a link", from.string()));
    if (S_ISDIR(mode)) {
      copy_dir_recursive(from, target, fresh);
    } else {
      with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, target); });
    }
  }
  // Swapped in whole: another run must not move out again what the instance has made since.
  if (::unlink((record / "ready").c_str()) != 0)
    throw Error("remove " + (record / "ready").string(), os_error(errno));
}

bool has_restore_records(const std::string& instance_id) { return !record_names(instance_id).empty(); }

size_t settle_restores(const std::string& instance_id,
                       const std::function<void(const std::string&)>& on_error,
                       const std::function<void(const sfs::path&)>& on_held, const RenameFn& rename) {
  const sfs::path inst = instances::instance_dir(instance_id);
  const std::string shown = text::to_valid_utf8(instance_id);
  const sfs::path game = aside_parent(instance_id, RestoreKind::snapshot);
  size_t n = fs::sweep_scratch(
      inst, kSnapshotRecordPrefix, on_error,
      [&](const sfs::path& record) {
        const sfs::path aside = aside_of(record, game, RestoreKind::snapshot);
        if (!kind_of(aside)) return true;
        require_folder(aside);
        test_pause_point("restore-settle");
        // One that had begun its swap is finished; anything else built aside goes (the instance was
        // never touched).
        if (kind_of(record / "ready")) {
          with_context("finish the snapshot restore of " + shown,
                       [&] { finish_snapshot(aside, record, instance_id, rename); });
          log::info("backups", "finished the snapshot restore of {} that an earlier run left part-way",
                    shown);
        }
        fs::remove_tree(aside);
        return true;
      },
      on_held);
  const sfs::path saves = aside_parent(instance_id, RestoreKind::world);
  n += fs::sweep_scratch(
      inst, kWorldRecordPrefix, on_error,
      [&](const sfs::path& record) {
        const sfs::path aside = aside_of(record, saves, RestoreKind::world);
        if (!kind_of(aside)) return true;
        require_folder(aside);
        test_pause_point("restore-settle");
        put_back_worlds(aside, saves, instance_id, rename);
        fs::remove_tree(aside);
        return true;
      },
      on_held);
  return n;
}

size_t sweep_instance_restores(const std::string& instance_id,
                               const std::function<void(const std::string&)>& on_error,
                               const RenameFn& rename) {
  // Most instances have none: those are passed without waiting for a job in progress on them.
  if (!has_restore_records(instance_id)) return 0;
  const instances::FilesLock files = instances::lock_instance_files(instance_id);
  // A job that held the instance meanwhile (Play, a restore) may have finished them already.
  if (!has_restore_records(instance_id)) return 0;
  if (services().instances.game_in_use(instance_id)) {
    log::info("backups", "left the unfinished restore of {} for later: its game is running",
              text::to_valid_utf8(instance_id));
    return 0;
  }
  return settle_restores(instance_id, on_error, {}, rename);
}

}  // namespace detail

void sweep_restore_folders() {
  const ScopedJob job("finish-restores");
  const auto warn = [](const std::string& error) {
    log::warn("backups", "couldn't remove a restore's scratch folder left by an earlier run: {}", error);
  };
  size_t n = fs::sweep_scratch(data_dir() / "cache", detail::kRestorePrefix, warn);
  // Restores ended inside the instances, as their records in the instance folders tell.
  std::error_code ec;
  for (sfs::directory_iterator it(data_dir() / "instances", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().native();
    if (instances::is_valid_instance_id(id)) n += detail::sweep_instance_restores(id, warn);
  }
  if (n) log::info("backups", "removed {} restore scratch folder(s) left by an earlier run", n);
}

void finish_restores(const std::string& instance_id) {
  if (!instances::is_valid_instance_id(instance_id) || !detail::has_restore_records(instance_id)) return;
  // Its swap would pull files from under the game, and the game would write its own state over them.
  if (services().instances.game_in_use(instance_id))
    throw Error(
        tr("Předchozí obnova této instance není dokončená a její hra běží — zavři hru a zkus to znovu",
           "An earlier restore of this instance is unfinished and its game is running — close the "
           "game and try again"));
  std::string unsettled;
  bool held = false;
  detail::settle_restores(
      instance_id,
      [&](const std::string& error) {
        if (unsettled.empty()) unsettled = error;
      },
      [&](const sfs::path&) { held = true; });
  if (!unsettled.empty())
    throw Error(tr("Předchozí obnovu této instance se nepodařilo dokončit",
                   "An earlier restore of this instance could not be finished"),
                Error(unsettled));
  // Every job of this process that settles restores holds the instance's files lock, which the
  // caller holds now: the holder is another launcher process.
  if (held)
    throw Error(tr("Předchozí obnovu této instance právě dokončuje jiný proces launcheru — zkus to za chvíli",
                   "An earlier restore of this instance is being finished by another launcher process — try "
                   "again in a moment"));
}

}  // namespace cv::backups
