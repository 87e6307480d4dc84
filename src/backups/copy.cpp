#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "backups/files.hpp"
#include "backups/zip.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/test_seam.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;
using detail::DirId;
using detail::list_names;
using detail::real_path;

namespace {

// Makes `dir` a real folder (not a link), creating it when missing.
void ensure_folder(const sfs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    if (S_ISLNK(st.st_mode))
      throw Error(fmt::format("create {}: a link stands there; not copied through", dir.string()));
    throw Error("create " + dir.string(), os_error(ENOTDIR));
  }
  throw Error("create " + dir.string(), os_error(err));
}

// A move takes two walks: links are copied through first, while everything they may lead to is
// still in place, then the source's own files are renamed over. A plain copy takes one.
enum class Pass { copy, links, files };

struct Walk {
  const sfs::path& root;  // the source's real place: no link may lead out of it
  const TreeCopyOptions& options;
  std::vector<DirId> open_dirs;
  std::set<sfs::path> skipped;  // asked once, in the first walk
  // Set: nothing is written; what the copies would write is counted and checked instead.
  CopyCount* count = nullptr;
  const std::function<void(const CopyCount&)>* check = nullptr;
};

// A folder a copy makes takes a block of its own, as in the extraction's count.
constexpr std::uint64_t kFolderBytes = 4096;

void counted(Walk& w, std::uint64_t bytes, std::uint64_t entries) {
  w.count->bytes += bytes;
  w.count->entries += entries;
  (*w.check)(*w.count);
}

void copy_one(const sfs::path& from, const sfs::path& to, fs::Sync sync) {
  with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, to, sync); });
  test_pause_point("copied-file");
}

// A rename replaces what stood at `to` (a link too, never written through); another mount takes a
// copy.
void move_one(const sfs::path& from, const sfs::path& to, fs::Sync sync) {
  if (::rename(from.c_str(), to.c_str()) == 0) {
    test_pause_point("copied-file");
  } else if (errno == EXDEV) {
    copy_one(from, to, sync);
  } else {
    throw Error(fmt::format("move {} to {}", from.string(), to.string()), os_error(errno));
  }
}

bool left_out(const sfs::path& rel, Walk& w, Pass pass) {
  if (pass == Pass::files) return w.skipped.contains(rel);
  if (!w.options.skip || !w.options.skip(rel)) return false;
  w.skipped.insert(rel);
  return true;
}

void copy_tree(const sfs::path& src, const sfs::path& dst, const sfs::path& rel, Walk& w, Pass pass) {
  for (const std::string& name : list_names(src)) {
    sfs::path from = src / name;
    const sfs::path to = dst / name;
    const sfs::path rel_name = rel / name;
    // Every name a copy passes is a step of the count, written or not: the count bounds the walk.
    if (w.count && pass == Pass::copy) counted(w, 0, 1);
    if (left_out(rel_name, w, pass)) continue;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;  // gone since the listing
    const bool link = S_ISLNK(st.st_mode);
    // What a link leads to is copied whole in the first walk of a move; the second passes it by.
    if (link && pass == Pass::files) continue;
    // Written as a copy rather than moved by rename.
    const bool copied = pass == Pass::copy || link;
    if (w.count && link && pass != Pass::copy) counted(w, 0, 1);
    if (link) {
      auto target = real_path(from);
      if (!target) throw Error("copy " + from.string(), os_error(errno));
      if (!fs::is_within(w.root, *target))
        throw Error(fmt::format("copy {}: the link leads outside {}", from.string(), w.root.string()));
      if (::stat(target->c_str(), &st) != 0) throw Error("copy " + from.string(), os_error(errno));
      from = *target;
    }
    if (S_ISDIR(st.st_mode)) {
      const DirId id{st.st_dev, st.st_ino};
      if (std::find(w.open_dirs.begin(), w.open_dirs.end(), id) != w.open_dirs.end())
        continue;  // a link cycle
      if (!w.count)
        ensure_folder(to);
      else if (copied)
        counted(w, kFolderBytes, 0);
      w.open_dirs.push_back(id);
      copy_tree(from, to, rel_name, w, link ? Pass::copy : pass);
      w.open_dirs.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      if (w.count) {
        if (copied) counted(w, std::uint64_t(st.st_size), 0);
      } else if (pass == Pass::files)
        move_one(from, to, w.options.sync);
      else if (copied)
        copy_one(from, to, w.options.sync);
    } else {
      throw Error("copy " + from.string(), Error("not a regular file"));
    }
  }
}

}  // namespace

bool stays_within(const sfs::path& root, const sfs::path& path) {
  const auto bound = real_path(root);
  if (!bound) return false;
  const auto place = real_path(path);
  return !place || fs::is_within(*bound, *place);
}

namespace {

// The real place of the tree `source` names, which must lie inside `within` when that is given.
sfs::path source_root(const sfs::path& source, const sfs::path& within) {
  auto root = real_path(source);
  if (!root) throw Error("list " + source.string(), os_error(errno));
  if (!within.empty() && !stays_within(within, *root))
    throw Error(fmt::format("copy {}: the link leads outside {}", source.string(), within.string()));
  return *root;
}

void walk_tree(Walk& w, const sfs::path& target, Pass pass) {
  w.open_dirs.clear();
  struct stat st {};
  if (::stat(w.root.c_str(), &st) == 0) w.open_dirs.push_back({st.st_dev, st.st_ino});
  copy_tree(w.root, target, {}, w, pass);
}

}  // namespace

void copy_dir_recursive(const sfs::path& source, const sfs::path& target, const sfs::path& within,
                        const TreeCopyOptions& options) {
  fs::create_dirs(target);
  const sfs::path root = source_root(source, within);
  Walk w{root, options, {}, {}};
  if (options.move) {
    walk_tree(w, target, Pass::links);
    walk_tree(w, target, Pass::files);
  } else {
    walk_tree(w, target, Pass::copy);
  }
}

void count_link_copies(const sfs::path& source, const sfs::path& within,
                       const std::function<bool(const sfs::path&)>& skip, CopyCount& count,
                       const std::function<void(const CopyCount&)>& check) {
  const sfs::path root = source_root(source, within);
  const TreeCopyOptions options{.move = true, .skip = skip};
  Walk w{root, options, {}, {}, &count, &check};
  walk_tree(w, {}, Pass::links);
}

}  // namespace cv::backups
