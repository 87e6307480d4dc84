#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

void copy_tree(const sfs::path& src, const sfs::path& dst, const sfs::path& root,
               std::vector<DirId>& open_dirs) {
  for (const std::string& name : list_names(src)) {
    sfs::path from = src / name;
    const sfs::path to = dst / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISLNK(st.st_mode)) {
      auto target = real_path(from);
      if (!target) throw Error("copy " + from.string(), os_error(errno));
      if (!fs::is_within(root, *target))
        throw Error(fmt::format("copy {}: the link leads outside {}", from.string(), root.string()));
      if (::stat(target->c_str(), &st) != 0) throw Error("copy " + from.string(), os_error(errno));
      from = *target;
    }
    if (S_ISDIR(st.st_mode)) {
      const DirId id{st.st_dev, st.st_ino};
      if (std::find(open_dirs.begin(), open_dirs.end(), id) != open_dirs.end()) continue;  // a link cycle
      ensure_folder(to);
      open_dirs.push_back(id);
      copy_tree(from, to, root, open_dirs);
      open_dirs.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      with_context("copy " + from.string(), [&] { fs::copy_file_atomic(from, to); });
      test_pause_point("copied-file");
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

void copy_dir_recursive(const sfs::path& source, const sfs::path& target, const sfs::path& within) {
  fs::create_dirs(target);
  auto root = real_path(source);
  if (!root) throw Error("list " + source.string(), os_error(errno));
  if (!within.empty() && !stays_within(within, *root))
    throw Error(fmt::format("copy {}: the link leads outside {}", source.string(), within.string()));
  struct stat st {};
  std::vector<DirId> open_dirs;
  if (::stat(root->c_str(), &st) == 0) open_dirs.push_back({st.st_dev, st.st_ino});
  copy_tree(*root, target, *root, open_dirs);
}

}  // namespace cv::backups
