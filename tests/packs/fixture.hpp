#pragma once
// The content fixture (data folder, fake Modrinth and CurseForge) with pack helpers.
#include <filesystem>
#include <string>
#include <vector>

#include "content/fixture.hpp"
#include "zip_maker.hpp"

namespace cv::test {

class PacksTest : public ContentTest {
 protected:
  std::filesystem::path cache() const { return home.data_dir() / "cache"; }
  // Entries of the cache folder whose name starts with `prefix`.
  std::vector<std::string> cache_entries(const std::string& prefix) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cache(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }
  std::vector<std::string> instance_ids() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(home.data_dir() / "instances", ec), end; !ec && it != end;
         it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A pack file in the test's own folder (outside the data folder).
  std::filesystem::path pack_path(const std::string& name) const { return home.root() / name; }
};

}  // namespace cv::test
