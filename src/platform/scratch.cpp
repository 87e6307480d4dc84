#include "platform/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/reserved.hpp"
#include "platform/tree.hpp"

namespace cv::fs {

namespace {

// The name a scratch folder has while it is made, before its own: "<kMaking><prefix>XXXXXX".
constexpr std::string_view kMaking = kMakingPrefix;

Fd open_folder(const stdfs::path& p) {
  return Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int lock(int fd, int how) {
  for (;;) {
    if (::flock(fd, how) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Whether `path` still names the folder open as `fd`: a sweep that took the lock first has removed
// it, or a new folder of that name has taken its place.
bool still_there(int fd, const stdfs::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::vector<std::string> names_starting(const stdfs::path& parent, std::string_view prefix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(parent.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && name.substr(0, prefix.size()) == prefix) out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

ScratchDir::ScratchDir(const stdfs::path& parent, std::string_view prefix) {
  const stdfs::path pattern = parent / (std::string(prefix) + "XXXXXX");
  const stdfs::path folder = pattern.parent_path();
  std::string name_prefix = pattern.filename().string();
  name_prefix.resize(name_prefix.size() - 6);
  with_context("create " + folder.string(), [&] { create_dirs(folder); });
  for (;;) {
    // Made under a name no sweep of the prefix takes for a job's, and given its own name only once
    // locked: between mkdir and flock a sweep would see an unlocked folder and remove it.
    std::string making = (folder / (std::string(kMaking) + name_prefix + "XXXXXX")).string();
    if (!::mkdtemp(making.data())) throw Error("create " + making, os_error(errno));
    Fd fd = open_folder(making);
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;  // a sweep took it for a leftover
      throw Error("create " + making, os_error(errno));
    }
    // A sweep holding the lock is removing the folder: the wait ends once it has gone. A file
    // system without locks leaves the folder unlocked, and the sweep, unable to lock it either,
    // leaves it alone.
    const int err = lock(fd.get(), LOCK_EX);
    if (err == 0 && !still_there(fd.get(), making)) continue;
    const stdfs::path named = folder / (name_prefix + making.substr(making.size() - 6));
    bool placed = false;
    try {
      placed = with_context("create " + named.string(), [&] { return rename_no_replace(making, named); });
    } catch (...) {
      ::rmdir(making.c_str());
      throw;
    }
    if (!placed) {
      ::rmdir(making.c_str());  // the name is taken: another try under a new one
      continue;
    }
    path_ = named;
    lock_ = std::move(fd);
    return;
  }
}

ScratchDir::~ScratchDir() {
  if (removed_) return;
  try {
    remove_tree(path_);
  } catch (...) {
    // Unlocked once this object goes: the next start's sweep removes what is left.
  }
}

void ScratchDir::remove() {
  if (removed_) return;
  remove_tree(path_);
  removed_ = true;
  lock_ = Fd();
}

size_t sweep_scratch(const stdfs::path& parent, std::string_view prefix,
                     const std::function<void(const std::string&)>& on_error,
                     const std::function<bool(const stdfs::path&)>& settle,
                     const std::function<void(const stdfs::path&)>& on_held) {
  size_t removed = 0;
  for (const std::string& name : names_starting(parent, prefix)) {
    const stdfs::path p = parent / name;
    const Fd fd = open_folder(p);
    if (fd.get() < 0) continue;
    const int err = lock(fd.get(), LOCK_EX | LOCK_NB);
    // A file system without locks (another error) leaves no folder held, nor one to take.
    if (err == EWOULDBLOCK && on_held) on_held(p);
    if (err != 0 || !still_there(fd.get(), p)) continue;
    try {
      if (settle && !settle(p)) continue;
      remove_tree(p);
      ++removed;
    } catch (...) {
      if (on_error) on_error(current_error().text());
    }
  }
  // A folder still being made is empty and unnamed yet; one left so by a process that ended goes
  // quietly. One that is not locked yet only costs its maker another try.
  for (const std::string& name : names_starting(parent, std::string(kMaking) + std::string(prefix))) {
    const stdfs::path p = parent / name;
    const Fd fd = open_folder(p);
    if (fd.get() >= 0 && lock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_there(fd.get(), p))
      ::rmdir(p.c_str());
  }
  return removed;
}

}  // namespace cv::fs
