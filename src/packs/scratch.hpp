#pragma once
// A scratch folder of one job alone: <dataDir>/cache/<prefix>XXXXXX, created empty and removed
// with everything in it when the object goes, whatever the job's outcome. Two jobs never share
// one, so neither can empty or overwrite the other's files.
#include <filesystem>
#include <string>

namespace cv::packs {

class ScratchFolder {
 public:
  // Throws "create {path}: {os error}".
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace cv::packs
