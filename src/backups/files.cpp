#include "backups/files.hpp"

#include <climits>
#include <cstdlib>

#include "platform/error.hpp"

namespace cv::backups::detail {

namespace sfs = std::filesystem;

std::vector<std::string> list_names(const sfs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  if (ec) throw Error("list " + dir.string(), os_error(ec.value()));
  return names;
}

std::optional<sfs::path> real_path(const sfs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return sfs::path(buf);
}

}  // namespace cv::backups::detail
