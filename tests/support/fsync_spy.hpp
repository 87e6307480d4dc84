#pragma once
// What the code under test syncs, seen through fsync and syncfs themselves: this header DEFINES both
// for the whole test executable (weakly, so several of its files may include it; the calls still
// reach the kernel).
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace cv::test {

class FsyncSpy {
 public:
  // Records every fsync until the spy goes, with what the name `watched` held at that moment. A
  // syncfs counts as a sync of every file and folder then below `tree` (by default the folder of
  // the watched name), as each stood at that moment.
  explicit FsyncSpy(std::filesystem::path watched, std::filesystem::path tree = {})
      : watched_(std::move(watched)), tree_(tree.empty() ? watched_.parent_path() : std::move(tree)) {
    const std::lock_guard lock(mutex());
    active() = this;
  }
  ~FsyncSpy() {
    const std::lock_guard lock(mutex());
    active() = nullptr;
  }
  FsyncSpy(const FsyncSpy&) = delete;
  FsyncSpy& operator=(const FsyncSpy&) = delete;

  // Whether the file or folder now at `path` was synced, a file with the size and time it has now,
  // while the watched name named something else (nothing: 0) or, with `named_already`, while it
  // named `path`'s own file already.
  bool synced(const std::filesystem::path& path, bool named_already) const {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    struct stat named {};
    const ino_t final_ino = ::lstat(watched_.c_str(), &named) == 0 ? named.st_ino : 0;
    const std::lock_guard lock(mutex());
    return std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) {
      return c.dev == now.st_dev && c.ino == now.st_ino && (c.watched == final_ino) == named_already &&
             (S_ISDIR(now.st_mode) || (c.size == now.st_size && c.mtime == nanos(now.st_mtim)));
    });
  }

  // Whether every file and folder below `root` (itself included) was synced before the watched
  // name named it (see synced).
  bool tree_synced(const std::filesystem::path& root) const {
    if (!synced(root, false)) return false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (!synced(e.path(), false)) return false;
    return true;
  }

  // How many times fsync was called.
  std::size_t fsyncs() const {
    const std::lock_guard lock(mutex());
    return fsyncs_;
  }

  static void note(int fd) {
    const std::lock_guard lock(mutex());
    FsyncSpy* spy = active();
    struct stat st {};
    if (!spy || ::fstat(fd, &st) != 0) return;
    ++spy->fsyncs_;
    spy->calls_.push_back(spy->call(st));
  }

  static void note_file_system(int fd) {
    const std::lock_guard lock(mutex());
    FsyncSpy* spy = active();
    struct stat fs_of {};
    if (!spy || ::fstat(fd, &fs_of) != 0) return;
    std::error_code ec;
    const auto take = [&](const std::filesystem::path& p) {
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0 && st.st_dev == fs_of.st_dev) spy->calls_.push_back(spy->call(st));
    };
    take(spy->tree_);
    for (std::filesystem::recursive_directory_iterator it(spy->tree_, ec), end; !ec && it != end;
         it.increment(ec))
      take(it->path());
  }

 private:
  struct Call {
    dev_t dev;
    ino_t ino;
    ino_t watched;
    off_t size;
    long long mtime;
  };
  Call call(const struct stat& st) const {
    struct stat named {};
    const ino_t held = ::lstat(watched_.c_str(), &named) == 0 ? named.st_ino : 0;
    return {st.st_dev, st.st_ino, held, st.st_size, nanos(st.st_mtim)};
  }
  static long long nanos(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static FsyncSpy*& active() {
    static FsyncSpy* spy = nullptr;
    return spy;
  }
  std::filesystem::path watched_;
  std::filesystem::path tree_;
  std::vector<Call> calls_;
  std::size_t fsyncs_ = 0;
};

}  // namespace cv::test

extern "C" __attribute__((weak)) int fsync(int fd) {
  cv::test::FsyncSpy::note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" __attribute__((weak)) int syncfs(int fd) {
  cv::test::FsyncSpy::note_file_system(fd);
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}
