#pragma once
// The application's own update check against the product site's manifest.
#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace cv::system {

// How this copy was installed: "appimage", "deb", "arch" or "other". The package databases are
// looked up under `root` (the file system root outside tests).
std::string install_kind(const std::filesystem::path& root = "/");

// The update banner's record {version, notes, url, kind} when the manifest names a newer version
// than this build, null otherwise. Throws cv::Error when the manifest cannot be fetched.
OrderedJson check_update_manual();

}  // namespace cv::system
