#pragma once
// File helpers the archive writer, the extraction and the folder copy share.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::backups::detail {

// A folder's identity, to notice a link that leads back into a folder being walked.
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

// Entry names of a folder in the order the file system gives them; throws "list {dir}: …".
std::vector<std::string> list_names(const std::filesystem::path& dir);
// The real place of a path, links resolved; none when it cannot be resolved (a broken link).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p);

}  // namespace cv::backups::detail
