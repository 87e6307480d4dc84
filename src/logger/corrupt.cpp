// cv::fs::set_aside_corrupt lives beside the log sink because it reports through it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace cv::fs {

void set_aside_corrupt(const stdfs::path& path, const std::string& reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  stdfs::path aside = path;
  aside += ".corrupt";
  if (std::rename(path.c_str(), aside.c_str()) != 0) throw os_error(errno);
  log::warn("platform", "{} could not be read ({}); kept as {}", path.string(), reason, aside.string());
}

}  // namespace cv::fs
