// cv::fs::set_aside_corrupt lives beside the log sink because it reports through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace cv::fs {

namespace {

// Restricts a regular file to its owner before it moves; a link is moved as it is, never followed.
void make_private(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

void set_aside_corrupt(const stdfs::path& path, const std::string& reason, bool holds_secrets) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (holds_secrets) make_private(path);
  // Every set-aside gets a name of its own, so a second damaged file never replaces the first copy.
  constexpr int kMaxCopies = 10000;
  for (int n = 0; n < kMaxCopies; ++n) {
    stdfs::path aside = path;
    aside += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    if (rename_no_replace(path, aside)) {
      log::warn("platform", "{} could not be read ({}); kept as {}", path.string(), reason, aside.string());
      return;
    }
  }
  throw Error("keep " + path.string() + " aside", Error("too many kept copies"));
}

}  // namespace cv::fs
