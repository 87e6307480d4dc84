#include "packs/scratch.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  const std::filesystem::path cache = data_dir() / "cache";
  fs::create_dirs(cache);
  std::string templ = (cache / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw Error(fmt::format("create {}", templ), os_error(errno));
  path_ = templ;
}

ScratchFolder::~ScratchFolder() {
  try {
    fs::remove_tree(path_);
  } catch (const std::exception& e) {
    log::warn("packs", "couldn't remove the scratch folder {}: {}", path_.string(), e.what());
  }
}

}  // namespace cv::packs
