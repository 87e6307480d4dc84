#include "platform/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void remove_tree(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail("remove", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : list_names(path)) remove_tree(path / name);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) fail("remove", path, errno);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    fail("remove", path, errno);
  }
}

}  // namespace cv::fs
