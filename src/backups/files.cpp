#include "backups/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace cv::backups::detail {

namespace sfs = std::filesystem;

std::vector<std::string> list_names(const sfs::path& dir) {
  // Read by hand: a directory iterator makes and parses a whole path for every entry, and a count
  // of copies lists the same folders again and again.
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) throw Error("list " + dir.string(), os_error(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno) throw Error("list " + dir.string(), os_error(errno));
  return names;
}

std::optional<sfs::path> real_path(const sfs::path& p) {
  // The kernel resolves the whole path in one lookup and tells where it ended; realpath(3) asks
  // about each component with a call of its own, thousands for a long link target of "x/../".
  const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const Fd held(fd);
  char buf[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  if (n > 0 && size_t(n) < sizeof buf && buf[0] == '/') return sfs::path(std::string(buf, size_t(n)));
  // No /proc to ask.
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return sfs::path(buf);
}

}  // namespace cv::backups::detail
