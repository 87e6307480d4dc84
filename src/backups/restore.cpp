#include "backups/restore.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "backups/backups.hpp"
#include "backups/files.hpp"
#include "backups/zip.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/scratch.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

namespace detail {

namespace {

// The parts a snapshot replaces whole; the others it holds are copied over what stands.
constexpr const char* kReplacedParts[] = {"mods", "config", ".corvane"};

void move(const sfs::path& from, const sfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw Error(fmt::format("move {} to {}", from.string(), to.string()), os_error(errno));
}

bool is_folder_nofollow(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

}  // namespace

void put_world_in_place(const sfs::path& fresh, const sfs::path& target, const sfs::path& gone) {
  if (!fs::entry_exists(fresh)) {
    if (fs::entry_exists(target)) move(target, gone);
    return;
  }
  if (fs::rename_no_replace(fresh, target)) return;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    throw Error("replace " + target.string(), os_error(errno));
  // A file system that cannot exchange: the world is missing only between these two renames.
  move(target, gone);
  try {
    move(fresh, target);
  } catch (const Error&) {
    ::rename(gone.c_str(), target.c_str());  // the world as it was, rather than none
    throw;
  }
}

void stage_snapshot(const sfs::path& scratch, const sfs::path& aside) {
  const sfs::path fresh = aside / "new";
  fs::create_dirs(fresh);
  for (const std::string& name : list_names(scratch)) {
    const sfs::path from = scratch / name;
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      copy_dir_recursive(from, fresh / name, scratch, {.sync = fs::Sync::deferred});
    } else {
      if (!stays_within(scratch, from))
        throw Error(fmt::format("copy {}: the link leads outside {}", from.string(), scratch.string()));
      with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, fresh / name); });
    }
  }
  fs::sync_tree(fresh);
  std::string lacking;
  for (const char* part : kReplacedParts)
    if (!fs::entry_exists(fresh / part)) lacking += std::string(part) + "\n";
  fs::write_file_atomic(aside / "ready", lacking);
}

void finish_snapshot(const sfs::path& aside, const std::string& instance_id) {
  const sfs::path inst = instances::instance_dir(instance_id);
  const sfs::path game = instances::game_dir(instance_id);
  const sfs::path fresh = aside / "new";
  const sfs::path old = aside / "old";
  const std::string lacking = fs::read_file(aside / "ready");
  fs::create_dirs(old);
  for (const char* part : kReplacedParts) {
    // A part still in "new" has not been moved in yet; one the snapshot lacks is only moved out.
    const bool staged = fs::entry_exists(fresh / part);
    if (!staged && !names_line(lacking, part)) continue;
    if (fs::entry_exists(game / part)) {
      fs::remove_tree(old / part);
      move(game / part, old / part);
    }
    if (staged) move(fresh / part, game / part);
  }
  for (const std::string& name : list_names(fresh)) {
    const sfs::path from = fresh / name;
    const sfs::path target = name == "instance.json" ? inst / name : game / name;
    if (is_folder_nofollow(from)) {
      copy_dir_recursive(from, target);
    } else {
      with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, target); });
    }
  }
}

}  // namespace detail

void sweep_restore_folders() {
  const auto warn = [](const std::string& error) {
    log::warn("backups", "couldn't remove a restore's scratch folder left by an earlier run: {}", error);
  };
  size_t n = fs::sweep_scratch(data_dir() / "cache", detail::kRestorePrefix, warn);
  // Restores ended inside the instances: one that had begun its swap is finished, anything else
  // built aside goes (the instance was never touched).
  std::error_code ec;
  for (sfs::directory_iterator it(data_dir() / "instances", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().native();
    if (!instances::is_valid_instance_id(id)) continue;
    const sfs::path game = instances::game_dir(id);
    n += fs::sweep_scratch(game, detail::kAsidePrefix, warn, [&](const sfs::path& aside) {
      if (!fs::entry_exists(aside / "ready")) return true;
      with_context("finish the snapshot restore of " + text::to_valid_utf8(id),
                   [&] { detail::finish_snapshot(aside, id); });
      log::info("backups", "finished the snapshot restore of {} that an earlier run left part-way",
                text::to_valid_utf8(id));
      return true;
    });
    // A world restore ended between the two renames of a file system that cannot exchange left the
    // world only in "old": it goes back to its place, as it was before the restore.
    const sfs::path saves = game / "saves";
    n += fs::sweep_scratch(saves, detail::kAsidePrefix, warn, [&](const sfs::path& aside) {
      if (!detail::is_folder_nofollow(aside / "old")) return true;
      for (const std::string& name : list_names(aside / "old")) {
        if (fs::entry_exists(saves / name)) continue;
        with_context("put back the world " + text::to_valid_utf8(name), [&] { detail::move(aside / "old" / name, saves / name); });
        log::info("backups", "put back the world {} of {} that an earlier run's restore left aside",
                  text::to_valid_utf8(name), text::to_valid_utf8(id));
      }
      return true;
    });
  }
  if (n) log::info("backups", "removed {} restore scratch folder(s) left by an earlier run", n);
}

}  // namespace cv::backups
