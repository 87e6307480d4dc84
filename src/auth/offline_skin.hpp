#pragma once
// Offline skins: their address on the product site and the local file behind it. What accounts
// and skins need of the social service goes through the services seam (core/services.hpp).
#include <filesystem>
#include <optional>
#include <string>

namespace cv::auth {

// The address prefix of offline skins: the product site's origin followed by "/u/skins/".
std::string offline_skin_prefix();
// `<dataDir>/skins/<file>` for an offline skin address whose file name is ASCII letters, digits
// and dots, not starting with a dot, when that path is a regular file; otherwise nothing.
std::optional<std::filesystem::path> local_skin_for_url(const std::string& url);

}  // namespace cv::auth
