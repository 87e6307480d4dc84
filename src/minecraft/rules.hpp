#pragma once
// The version-file rule matcher, shared by the library preparation and the launch arguments.
#include <map>
#include <string>

#include "core/json.hpp"

namespace cv::minecraft {

// Feature flags of the launch; a flag that is missing counts as false.
using FeatureFlags = std::map<std::string, bool, std::less<>>;

// True when `rules` (null or missing: pass Json()) allows this machine (linux, x86-64) with the
// given flags. A missing or non-array `rules` allows; an empty array does not; the last rule
// whose os and features checks pass decides.
bool matches_rules(const Json& rules, const FeatureFlags& features = {});

}  // namespace cv::minecraft
