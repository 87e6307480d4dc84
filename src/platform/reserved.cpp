/*
 * Compares names, or each component of a path, with the reserved prefixes, case-sensitively.
 */
#include "platform/reserved.hpp"

#include <algorithm>

namespace cv::fs {

bool is_reserved_name(std::string_view name) {
  for (const std::string_view prefix :
       {kMakingPrefix, kStagingPrefix, kRestoreAsidePrefix, kAssetsStagingPrefix})
    if (name.starts_with(prefix)) return true;
  return false;
}

bool has_reserved_component(std::string_view relative) {
  // After the last component `start` is size + 1, which ends the loop; empty components match no
  // prefix.
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (is_reserved_name(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace cv::fs
