#include "platform/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace cv::fs {

namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const stdfs::path& path, int err) {
  throw Error(std::string(what) + " " + path.string(), os_error(err));
}

// Entry names of a folder, without "." and "..".
std::vector<std::string> list_names(const stdfs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail("list", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err) fail("list", dir, err);
  return names;
}

// Copies the bytes of one open file to another: in the kernel where it can (sharing blocks on
// copy-on-write file systems), else through a buffer.
int copy_bytes(int in, int out, off_t size) {
  off_t left = size;
  bool kernel = true;
  while (left > 0 && kernel) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
    if (n > 0) {
      left -= n;
    } else if (n == 0) {
      break;  // the file shrank while it was copied
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      kernel = false;
    } else {
      return errno;
    }
  }
  // Whatever the kernel did not copy (or a file that grew) goes through a buffer.
  if (!kernel) {
    if (::lseek(in, size - left, SEEK_SET) < 0 || ::lseek(out, size - left, SEEK_SET) < 0) return errno;
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += w;
    }
  }
}

void copy_one_file(const stdfs::path& from, const stdfs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) fail("copy", from, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) fail("copy", from, errno);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) fail("copy", to, errno);
  if (int err = copy_bytes(in.get(), out.get(), st.st_size)) fail("copy", from, err);
  if (::close(out.release()) != 0) fail("copy", to, errno);
}

struct DirId {
  dev_t dev;
  ino_t ino;
};

void copy_tree(const stdfs::path& src, const stdfs::path& dst, const stdfs::path& rel,
               const CopyTreeOptions& options, std::vector<DirId>& open_dirs) {
  for (const std::string& name : list_names(src)) {
    const stdfs::path from = src / name;
    const stdfs::path to = dst / name;
    const stdfs::path rel_name = rel / name;
    if (options.skip && options.skip(rel_name)) continue;
    struct stat st {};
    // Links are followed: a linked folder is copied as a folder, a linked file as a file.
    if (::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (const DirId& d : open_dirs)
        if (d.dev == st.st_dev && d.ino == st.st_ino) fail("copy", from, ELOOP);
      if (::mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) fail("create", to, errno);
      open_dirs.push_back({st.st_dev, st.st_ino});
      copy_tree(from, to, rel_name, options, open_dirs);
      open_dirs.pop_back();
    } else {
      copy_one_file(from, to);
    }
  }
}

}  // namespace

void copy_dir_recursive(const stdfs::path& src, const stdfs::path& dst, const CopyTreeOptions& options) {
  std::error_code ec;
  stdfs::create_directories(dst, ec);
  if (ec) fail("create", dst, ec.value());
  std::vector<DirId> open_dirs;
  struct stat st {};
  if (::stat(src.c_str(), &st) == 0) open_dirs.push_back({st.st_dev, st.st_ino});
  copy_tree(src, dst, {}, options, open_dirs);
}

void sync_tree(const stdfs::path& root) {
  const Fd fd(::open(root.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::syncfs(fd.get()) != 0) fail("sync", root, errno);
}

namespace {

// One folder on the way down: its name in its parent, its identity (to know the parent again when
// stepping back up through ".."), and the subfolders still to be removed. Everything else in it is
// gone once it is on the stack.
struct Level {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> folders;
};

// The path of the deepest level, for error texts only: the walk itself never uses whole paths.
stdfs::path where(const stdfs::path& top, const std::vector<Level>& stack, const std::string& name = {}) {
  stdfs::path p = top;
  for (size_t i = 1; i < stack.size(); ++i) p /= stack[i].name;
  if (!name.empty()) p /= name;
  return p;
}

// Which mount the open folder `fd` lies on: its mount's id where the kernel names mounts, else its
// file system's device number (so a bind mount of the same file system passes unseen then).
std::optional<uint64_t> mount_of(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &st) != 0) return std::nullopt;
  if (st.stx_mask & STATX_MNT_ID) return st.stx_mnt_id;
  return (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

// The error for the open folder `fd` when it lies on another mount than the tree's top (what is
// mounted there, another file system or another place bound in, is not the tree's), else 0.
int off_the_mount(uint64_t top_mount, int fd) {
  const auto here = mount_of(fd);
  if (!here) return errno;
  return *here == top_mount ? 0 : EXDEV;
}

// Removes every entry of the open folder `dir` that is not a folder (links included, never
// followed) and lists its subfolders into `level`.
void empty_level(int dir, Level& level, const stdfs::path& top, const std::vector<Level>& stack) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) fail("remove", where(top, stack), errno);
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  const int listed = ::dup(dir);
  if (listed < 0) fail("list", where(top, stack), errno);
  DIR* d = ::fdopendir(listed);
  if (!d) {
    const int err = errno;
    ::close(listed);
    fail("list", where(top, stack), err);
  }
  // Read whole before anything is removed, so no removal disturbs the listing.
  std::vector<std::pair<std::string, unsigned char>> entries;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n, e->d_type);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err) fail("list", where(top, stack), err);
  for (auto& [name, type] : entries) {
    bool folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(dir, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        fail("remove", where(top, stack, name), errno);
      }
      folder = S_ISDIR(est.st_mode);
    }
    if (folder) {
      level.folders.push_back(std::move(name));
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      if (errno != EISDIR) fail("remove", where(top, stack, name), errno);
      level.folders.push_back(std::move(name));  // became a folder meanwhile
    }
  }
}

}  // namespace

void remove_tree(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail("remove", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("remove", path, errno);
    return;
  }
  // The tree is walked as it was made, one folder relative to its parent's descriptor, so neither
  // the system's path limit nor the stack bounds the depth it can have; only one folder of it is
  // open at a time, the way back up is "..", checked against the folder that was entered.
  const stdfs::path named = path.has_filename() ? path : path.parent_path();
  const std::string top_name = named.filename().string();
  if (top_name.empty() || top_name == "." || top_name == "..") fail("remove", path, EINVAL);
  const stdfs::path parent_path = named.has_parent_path() ? named.parent_path() : stdfs::path(".");
  const Fd parent(::open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) fail("remove", path, errno);
  Fd cur(::openat(parent.get(), top_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (cur.get() < 0) fail("remove", path, errno);
  // The tree is what lies on its parent's mount: nothing mounted in it, at its top included, is
  // entered. Such a mount could never be removed either; it would only be emptied.
  const auto parent_mount = mount_of(parent.get());
  if (!parent_mount) fail("remove", path, errno);
  const uint64_t top_mount = *parent_mount;
  if (const int err = off_the_mount(top_mount, cur.get())) fail("remove", path, err);

  std::vector<Level> stack;
  stack.push_back({top_name, 0, 0, {}});
  empty_level(cur.get(), stack.back(), path, stack);
  while (!stack.empty()) {
    Level& level = stack.back();
    if (!level.folders.empty()) {
      std::string sub = std::move(level.folders.back());
      level.folders.pop_back();
      Fd next(::openat(cur.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        if (errno == ENOENT) continue;
        // No longer a folder (a link or a file took its place): removed as such, not entered.
        if ((errno == ENOTDIR || errno == ELOOP) &&
            (::unlinkat(cur.get(), sub.c_str(), 0) == 0 || errno == ENOENT))
          continue;
        fail("remove", where(path, stack, sub), errno);
      }
      if (const int err = off_the_mount(top_mount, next.get())) fail("remove", where(path, stack, sub), err);
      cur = std::move(next);
      stack.push_back({std::move(sub), 0, 0, {}});
      empty_level(cur.get(), stack.back(), path, stack);
      continue;
    }
    // Empty now: step up and remove it there.
    const std::string name = std::move(level.name);
    stack.pop_back();
    int up_fd = parent.get();
    Fd up;
    if (!stack.empty()) {
      up = Fd(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat ust {};
      if (up.get() < 0 || ::fstat(up.get(), &ust) != 0) fail("remove", where(path, stack, name), errno);
      // Moved elsewhere while it was being removed: its ".." is no longer the folder it was
      // entered from, and nothing outside the tree is touched.
      if (ust.st_dev != stack.back().dev || ust.st_ino != stack.back().ino)
        fail("remove", where(path, stack, name), ESTALE);
      up_fd = up.get();
    }
    if (::unlinkat(up_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      fail("remove", stack.empty() ? path : where(path, stack, name), errno);
    cur = std::move(up);
  }
}

}  // namespace cv::fs
