#include "packs/scratch.hpp"

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

ScratchFolder::ScratchFolder(const std::string& prefix) : dir_(data_dir() / "cache", prefix) {}

ScratchFolder::~ScratchFolder() {
  try {
    dir_.remove();
  } catch (const std::exception& e) {
    log::warn("packs", "couldn't remove the scratch folder {}: {}", path().string(), e.what());
  }
}

void sweep_scratch_folders() {
  const std::filesystem::path cache = data_dir() / "cache";
  const auto warn = [](const std::string& error) {
    log::warn("packs", "couldn't remove a scratch folder left by an earlier run: {}", error);
  };
  size_t n = 0;
  // "modpack-test-": the modpack test's archive lies in the cache under a fixed name now, but an
  // earlier version may have left one of these.
  for (const char* prefix : {"import-", "export-", "modpack-test-"})
    n += fs::sweep_scratch(cache, prefix, warn);
  n += fs::sweep_scratch(cache / "modpack-download", "run-", warn);
  if (n) log::info("packs", "removed {} scratch folder(s) left by an earlier run", n);
}

}  // namespace cv::packs
