/*
 * Derives the paths of metadata, cache and version files from data_dir(), asking for it anew on
 * each call instead of storing it. Names that come from metadata pass through one check before
 * they are joined, so a bad one throws and no path results.
 */
#include "minecraft/layout.hpp"

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv::minecraft {

namespace stdfs = std::filesystem;

stdfs::path meta_dir() { return data_dir() / "meta"; }
stdfs::path cache_dir() { return data_dir() / "cache"; }
stdfs::path versions_dir() { return meta_dir() / "versions"; }
stdfs::path libraries_dir() { return meta_dir() / "libraries"; }
stdfs::path assets_dir() { return meta_dir() / "assets"; }

// A slash is refused because joining an absolute name would replace the base altogether, and a NUL
// because system calls would cut the path there.
static bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

stdfs::path join_plain_name(const stdfs::path& base, std::string_view name, std::string_view what) {
  if (!is_plain_name(name)) throw Error(std::string(what) + " " + std::string(name) + " leaves its folder");
  return base / stdfs::path(std::string(name));
}

void check_version_id(std::string_view id) {
  if (!is_plain_name(id)) throw Error("version id " + std::string(id) + " leaves its folder");
}

stdfs::path natives_dir(std::string_view version_id) {
  return join_plain_name(meta_dir() / "natives", version_id, "version id");
}

stdfs::path version_json_path(std::string_view id) {
  check_version_id(id);
  // The suffix is appended as text: 1.20.1 gives 1.20.1/1.20.1.json, where replacing the extension
  // would give 1.20.json.
  return versions_dir() / std::string(id) / (std::string(id) + ".json");
}

stdfs::path client_jar_path(std::string_view id) {
  check_version_id(id);
  return versions_dir() / std::string(id) / (std::string(id) + ".jar");
}

}  // namespace cv::minecraft
