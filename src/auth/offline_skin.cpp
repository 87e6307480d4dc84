/*
 * Maps an offline skin's address to the file that holds it. The site's prefix is compared first,
 * then what follows must pass the name check, and after that the path is built and looked up on
 * disk.
 */
#include "auth/offline_skin.hpp"

#include <system_error>

#include "net/endpoints.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {
bool is_skin_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return false;
  }
  // Dots alone cannot climb out: ".." is refused by the leading-dot rule, "a.." is a plain name.
  return true;
}
}  // namespace

std::string offline_skin_prefix() { return net::endpoint("SITE") + "/u/skins/"; }

std::optional<std::filesystem::path> local_skin_for_url(const std::string& url) {
  const std::string prefix = offline_skin_prefix();
  if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string_view file = std::string_view(url).substr(prefix.size());
  if (!is_skin_file_name(file)) return std::nullopt;
  auto path = data_dir() / "skins" / std::string(file);
  // With an error_code a failed lookup counts as "no such file" instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace cv::auth
