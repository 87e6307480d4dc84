/*
 * Tells how this copy was installed and whether the site's manifest names a newer version. The
 * check fetches the manifest first and compares versions; only when an update exists does it look
 * up the install kind and build the record for the caller.
 */
#include "system/update_check.hpp"

#include <system_error>

#include "core/version.hpp"
#include "logger/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace cv::system {

namespace {
constexpr const char* kTarget = "corvane_client_lib";
}

std::string install_kind(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  // Only a value that is valid text counts; the empty text does.
  if (auto v = paths::env("APPIMAGE"); v && text::is_valid_utf8(*v)) return "appimage";

  std::error_code ec;
  // dpkg keeps one such list for an installed package, so its presence is enough and its content
  // is not read.
  if (fs::exists(fs::status(root / "var/lib/dpkg/info/corvane-client.list", ec))) return "deb";

  // Without a pacman database the constructor sets ec instead of throwing, and the result falls
  // through to "other".
  fs::directory_iterator it(root / "var/lib/pacman/local", ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // Pacman's entries carry the version after the name, so "corvane-client-1.2.0-1" matches by
      // its prefix.
      if (text::is_valid_utf8(name) && name.size() >= 15 && name.starts_with("corvane-client-"))
        return "arch";
    }
  }
  return "other";
}

OrderedJson check_update_manual() {
  const std::string site = net::endpoint("SITE");
  const std::string manifest_url = site + "/latest.json";
  log::debug(kTarget, "update check (manual) -> {}", manifest_url);

  const Json manifest = net::get_json(manifest_url);

  // Stays empty when the manifest is no object or its version is no string; that does not throw.
  std::string latest;
  if (manifest.is_object()) {
    if (auto it = manifest.find("version"); it != manifest.end() && it->is_string())
      latest = it->get<std::string>();
  }
  log::info(kTarget, "update check: current {}, latest {}", kProductVersion, latest);

  if (!version_is_newer(parse_version_parts(latest), parse_version_parts(kProductVersion))) return nullptr;

  std::string notes;
  if (auto it = manifest.find("notes"); it != manifest.end() && it->is_string())
    notes = it->get<std::string>();

  OrderedJson info = OrderedJson::object();
  info["version"] = latest;
  info["notes"] = notes;
  info["url"] = site + "/";
  info["kind"] = install_kind();
  return info;
}

}  // namespace cv::system
