#pragma once
// Loader version lists: the versions of one mod loader for one game version, in the order and
// with the stable flags each loader's source implies.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::loaders {

struct LoaderVersion {
  std::string version;
  bool stable = false;
};

// {version, stable} in this order.
OrderedJson to_json(const LoaderVersion& v);

// "fabric", "quilt", "forge" or "neoforge" (exactly); any other loader gives an empty list
// without a request. Errors of the version-list requests end the listing unchanged.
std::vector<LoaderVersion> list_loader_versions(const std::string& loader, const std::string& game);

// The NeoForge version prefix of a game version: 1.21.1 → "21.1.", 1.21 → "21.0.", 26.1 → "26.1.".
std::string neoforge_prefix(std::string_view game);

}  // namespace cv::loaders
