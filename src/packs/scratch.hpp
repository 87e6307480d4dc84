#pragma once
// A scratch folder of one job alone: <dataDir>/cache/<prefix>XXXXXX, created empty and removed
// with everything in it when the object goes, whatever the job's outcome. Two jobs never share
// one, so neither can empty or overwrite the other's files. It is locked while in use
// (platform/scratch.hpp): a job cut short by the process's end leaves it unlocked, and the next
// start removes it (sweep_scratch_folders).
#include <filesystem>
#include <string>

#include "platform/scratch.hpp"

namespace cv::packs {

class ScratchFolder {
 public:
  // Throws "create {path}: {os error}".
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  fs::ScratchDir dir_;
};

// Removes the scratch folders of imports, modpack downloads and exports (the modpack test's
// install, export and import among them) that no running process holds, and the "modpack-test-"
// folders earlier versions kept its archive in. Logs what it removed; never throws.
void sweep_scratch_folders();

}  // namespace cv::packs
