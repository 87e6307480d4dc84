#pragma once
// What the code under test syncs, seen through fsync itself: this header DEFINES fsync for the whole
// test executable (the call still reaches the kernel), so exactly one file of an executable may
// include it.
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
  // Records every fsync until the spy goes, with what the name `watched` held at that moment.
  explicit FsyncSpy(std::filesystem::path watched) : watched_(std::move(watched)) {
    const std::lock_guard lock(mutex());
    active() = this;
  }
  ~FsyncSpy() {
    const std::lock_guard lock(mutex());
    active() = nullptr;
  }
  FsyncSpy(const FsyncSpy&) = delete;
  FsyncSpy& operator=(const FsyncSpy&) = delete;

  // Whether the file or folder now at `path` was synced while the watched name named `held`
  // (nothing: 0) or, with `named_already`, while it named `path`'s own file already.
  bool synced(const std::filesystem::path& path, bool named_already) const {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    struct stat named {};
    const ino_t final_ino = ::lstat(watched_.c_str(), &named) == 0 ? named.st_ino : 0;
    const std::lock_guard lock(mutex());
    return std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) {
      return c.dev == now.st_dev && c.ino == now.st_ino && (c.watched == final_ino) == named_already;
    });
  }

  static void note(int fd) {
    const std::lock_guard lock(mutex());
    FsyncSpy* spy = active();
    struct stat st {};
    if (!spy || ::fstat(fd, &st) != 0) return;
    struct stat named {};
    const ino_t held = ::lstat(spy->watched_.c_str(), &named) == 0 ? named.st_ino : 0;
    spy->calls_.push_back({st.st_dev, st.st_ino, held});
  }

 private:
  struct Call {
    dev_t dev;
    ino_t ino;
    ino_t watched;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static FsyncSpy*& active() {
    static FsyncSpy* spy = nullptr;
    return spy;
  }
  std::filesystem::path watched_;
  std::vector<Call> calls_;
};

}  // namespace cv::test

extern "C" int fsync(int fd) {
  cv::test::FsyncSpy::note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
