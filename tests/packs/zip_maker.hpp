#pragma once
// Archives crafted at test time, hostile ones included: any entry name as it stands ("../x",
// "/abs", "a\\b"), and link entries (a Unix mode in the external attributes, the target as the
// entry's content), as archives from outside may carry them.
#include <filesystem>
#include <string>
#include <vector>

namespace cv::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool link = false;  // `bytes` is the link's target
};

void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace cv::test
