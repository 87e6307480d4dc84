#pragma once
// Pieces shared by the files of this module only.
#include <filesystem>
#include <string_view>

#include "content/record.hpp"

namespace cv::content::detail {

// Drops every entry of `project_id` from `record` and deletes its files in `folder_dir` (the
// folder `folder` of the game directory) under the entry's name and with ".disabled" appended;
// failed deletions are ignored. The file named `keep_file` stays (its ".disabled" twin does not):
// an install is about to put its new file there.
void drop_project_files(TrackedMap& record, const std::filesystem::path& folder_dir, std::string_view folder,
                        std::string_view project_id, std::string_view keep_file = {});

}  // namespace cv::content::detail
