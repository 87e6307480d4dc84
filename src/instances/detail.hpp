#pragma once
// Internals shared by the files of this module.
#include <filesystem>
#include <string_view>

#include "instances/instance.hpp"

namespace cv::instances::detail {

// load_instance for a folder already known (the scan computes the instances folder once).
Instance load_from(const std::filesystem::path& dir, std::string_view id);

}  // namespace cv::instances::detail
