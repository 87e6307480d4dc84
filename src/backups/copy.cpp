#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unordered_map>
#include <unordered_set>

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

// Where a link leads: its real place and what stands there.
struct Place {
  std::string path;
  mode_t mode;
  std::uint64_t size;
  DirId id;
};

// A link by the folder it stands in and its own inode: a relative target is read from that folder,
// so one inode linked into two folders may lead to two places.
struct LinkKey {
  DirId folder;
  ino_t ino;
  bool operator==(const LinkKey&) const = default;
};

struct LinkKeyHash {
  std::size_t operator()(const LinkKey& k) const {
    std::size_t h = std::hash<dev_t>{}(k.folder.dev);
    for (const std::size_t v : {std::hash<ino_t>{}(k.folder.ino), std::hash<ino_t>{}(k.ino)})
      h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h;
  }
};

struct Walk {
  const sfs::path& root;  // the source's real place: no link may lead out of it
  const TreeCopyOptions& options;
  std::vector<DirId> open_dirs;  // the folders being walked, innermost last
  // Names of the source's own tree left out, asked once in the first walk of a move and passed
  // by in the second; names inside what links lead to are never walked again, so never kept.
  std::unordered_set<std::string> skipped;
  // The entry at hand by its name relative to the source, as the copy names it below the target:
  // one buffer for the whole walk, grown on the way down and cut back on the way up.
  std::string rel;
  // Every link met, resolved once per walk: a copy passes the same links again at every level of
  // what leads to them, and a long target costs the kernel a step for each of its components.
  std::unordered_map<LinkKey, Place, LinkKeyHash> links;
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

bool left_out(Walk& w, Pass pass) {
  if (pass == Pass::files) return w.skipped.contains(w.rel);
  if (!w.options.skip || !w.options.skip(w.rel)) return false;
  if (pass == Pass::links && !w.count) w.skipped.insert(w.rel);
  return true;
}

// Where the link `from`, standing in the folder being walked, leads: resolved the first time the
// walk meets it, refused when it leads out of the source or nowhere.
const Place& follow(Walk& w, const std::string& from, const struct stat& link) {
  const LinkKey key{w.open_dirs.back(), link.st_ino};
  if (const auto it = w.links.find(key); it != w.links.end()) return it->second;
  const auto target = real_path(from);
  if (!target) throw Error("copy " + from, os_error(errno));
  if (!fs::is_within(w.root, *target))
    throw Error(fmt::format("copy {}: the link leads outside {}", from, w.root.string()));
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0) throw Error("copy " + from, os_error(errno));
  return w.links
      .emplace(key, Place{target->native(), st.st_mode, std::uint64_t(st.st_size), {st.st_dev, st.st_ino}})
      .first->second;
}

// Walks the folder `src` (a real place), copying it to `dst` (not built when counting); `level`
// is how deep its entries lie below the source. Paths on the way are plain strings: a count takes
// a step for every name, and a step should cost its lookups, not the parsing of paths.
void copy_tree(const std::string& src, const sfs::path& dst, std::uint64_t level, Walk& w, Pass pass) {
  const std::size_t rel_at = w.rel.size();
  std::string from;
  for (const std::string& name : list_names(src)) {
    w.rel.resize(rel_at);
    if (rel_at) w.rel += '/';
    w.rel += name;
    from.assign(src);
    if (from.back() != '/') from += '/';
    from += name;
    if (w.count) {
      // No move makes a path the system cannot name; the check holds the copies' names to its own
      // limits, well before that, so the walk never goes deeper than what it may make.
      if (w.rel.size() >= PATH_MAX) throw Error("copy " + from, os_error(ENAMETOOLONG));
      w.count->name_bytes = std::max<std::uint64_t>(w.count->name_bytes, w.rel.size());
      w.count->levels = std::max(w.count->levels, level);
      // Every name a copy passes is a step of the count, written or not: the count bounds the walk.
      if (pass == Pass::copy) counted(w, 0, 1);
    }
    if (left_out(w, pass)) continue;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;  // gone since the listing
    const bool link = S_ISLNK(st.st_mode);
    // What a link leads to is copied whole in the first walk of a move; the second passes it by.
    if (link && pass == Pass::files) continue;
    // Written as a copy rather than moved by rename.
    const bool copied = pass == Pass::copy || link;
    if (w.count && link && pass != Pass::copy) counted(w, 0, 1);
    DirId id{st.st_dev, st.st_ino};
    mode_t mode = st.st_mode;
    std::uint64_t size = std::uint64_t(st.st_size);
    const std::string* source = &from;
    if (link) {
      const Place& place = follow(w, from, st);
      source = &place.path;
      id = place.id;
      mode = place.mode;
      size = place.size;
    }
    const sfs::path to = w.count ? sfs::path() : dst / name;
    if (S_ISDIR(mode)) {
      if (std::find(w.open_dirs.begin(), w.open_dirs.end(), id) != w.open_dirs.end())
        continue;  // a link cycle
      if (!w.count)
        ensure_folder(to);
      else if (copied)
        counted(w, kFolderBytes, 0);
      w.open_dirs.push_back(id);
      copy_tree(*source, to, level + 1, w, link ? Pass::copy : pass);
      w.open_dirs.pop_back();
    } else if (S_ISREG(mode)) {
      if (w.count) {
        if (copied) counted(w, size, 0);
      } else if (pass == Pass::files)
        move_one(*source, to, w.options.sync);
      else if (copied)
        copy_one(*source, to, w.options.sync);
    } else {
      throw Error("copy " + *source, Error("not a regular file"));
    }
  }
  w.rel.resize(rel_at);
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
  if (::stat(w.root.c_str(), &st) != 0) throw Error("list " + w.root.string(), os_error(errno));
  w.open_dirs.push_back({st.st_dev, st.st_ino});
  copy_tree(w.root.native(), target, 1, w, pass);
}

}  // namespace

void copy_dir_recursive(const sfs::path& source, const sfs::path& target, const sfs::path& within,
                        const TreeCopyOptions& options) {
  fs::create_dirs(target);
  const sfs::path root = source_root(source, within);
  Walk w{root, options};
  if (options.move) {
    walk_tree(w, target, Pass::links);
    walk_tree(w, target, Pass::files);
  } else {
    walk_tree(w, target, Pass::copy);
  }
}

void count_link_copies(const sfs::path& source, const sfs::path& within,
                       const std::function<bool(std::string_view)>& skip, CopyCount& count,
                       const std::function<void(const CopyCount&)>& check) {
  const sfs::path root = source_root(source, within);
  const TreeCopyOptions options{.move = true, .skip = skip};
  Walk w{root, options};
  w.count = &count;
  w.check = &check;
  walk_tree(w, {}, Pass::links);
}

}  // namespace cv::backups
