#pragma once
// Pieces shared by the files of this module only.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "content/record.hpp"
#include "platform/scratch.hpp"

namespace cv::content::detail {

// The scratch folders in the launcher's cache where installs fetch their files.
inline constexpr std::string_view kDownloadPrefix = "content-download-";

// Where one call fetches its files: a scratch folder of its own in the launcher's cache, made at
// the first download. A download never writes into the instance, which may be changed, restored
// or deleted meanwhile: its files are only moved in when the call puts them in place.
class StagingArea {
 public:
  StagingArea() = default;
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;

  // A new path inside the folder, named by a counter (never by the provider's name).
  std::filesystem::path next();

 private:
  std::mutex mu_;
  std::optional<fs::ScratchDir> dir_;
  unsigned count_ = 0;
};

// Moves the fetched file `staged` to `dest` (its folder made, whatever is there replaced), whole or
// not at all, also when the instances lie on another mount than the cache.
void move_into_place(const std::filesystem::path& staged, const std::filesystem::path& dest);

// Drops every entry of `project_id` from `record` and deletes its files in `folder_dir` (the
// folder `folder` of the game directory) under the entry's name and with ".disabled" appended;
// failed deletions are ignored. The file named `keep_file` stays (its ".disabled" twin does not):
// an install is about to put its new file there.
void drop_project_files(TrackedMap& record, const std::filesystem::path& folder_dir, std::string_view folder,
                        std::string_view project_id, std::string_view keep_file = {});

}  // namespace cv::content::detail
