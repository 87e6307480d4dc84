#pragma once
// The performance mods the optimizer recommends, per loader, and which of them an instance still
// lacks and can get for its game version.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.hpp"
#include "instances/instance.hpp"

namespace cv::optimizer {

// Names in `folder` ending exactly in ".jar", in directory order; never fails.
std::vector<std::string> list_mod_files(const std::filesystem::path& folder);
// The text without "-" and "_".
std::string strip_separators(std::string_view s);
// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX".
std::string percent_encode(std::string_view s);

// The catalogue mods missing from the instance that have a version for its game version and
// loader, with their display titles, in catalogue order. Two round trips to Modrinth: one batched
// projects lookup, then every version lookup at once. Never fails: what cannot be looked up drops
// out.
struct PerformanceMods {
  std::vector<std::string> slugs;
  std::vector<std::string> titles;
};
PerformanceMods plan_performance_mods(const instances::Instance& instance);

// Installs the loader's whole catalogue; throws the loader text for loaders without one.
InstallResult optimize_instance(const std::string& instance);

}  // namespace cv::optimizer
