/*
 * Brings the launcher's own mod jar in an instance's mods folder into line with the instance and
 * the settings. install_in_game_mod derives a jar name from loader and game version, looks for it
 * in the resource folders, copies it when the bytes differ, and then writes the mod's config
 * files. When the instance is not supported, the mod is switched off or the API mod is lacking, it
 * removes the installed jar instead and writes no config.
 */
#include "corvane_mod/corvane_mod.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/json.hpp"
#include "core/version.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

#ifndef CV_SOURCE_RESOURCES_DIR
#define CV_SOURCE_RESOURCES_DIR ""
#endif

namespace cv::corvane_mod {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSystemResources = "/usr/lib/corvane-client/resources";

bool regular_file_at(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Uses lstat, so a dangling link counts as present and remove_stale_jar unlinks it; stat would
// report it as missing.
bool path_exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<uint64_t> size_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Whether the installed copy already holds the source's bytes; any read failure means "copy".
bool same_bytes(const stdfs::path& source, const stdfs::path& installed) {
  auto a = size_of(source), b = size_of(installed);
  // Comparing sizes first settles files of different length without reading either one.
  if (!a || !b || *a != *b) return false;
  try {
    return fs::read_file(source) == fs::read_file(installed);
  } catch (const Error&) {
    return false;
  }
}

std::optional<stdfs::path> find_jar(const std::string& name, const std::optional<stdfs::path>& resource_dir) {
  // The first folder with a regular file of that name wins, so the order of jar_locations is the
  // order of preference.
  for (const auto& dir : jar_locations(resource_dir))
    if (regular_file_at(dir / name)) return dir / name;
  return std::nullopt;
}

void remove_stale_jar(const stdfs::path& jar) {
  if (path_exists(jar) && ::unlink(jar.c_str()) != 0) throw os_error(errno);
}

}  // namespace

// Several game versions share a jar: "1.21.9" gets the 1.21.10 one. The match is exact, so an
// unlisted version gets none, and install_in_game_mod then removes the installed jar.
std::optional<std::string> in_game_mod_jar(const std::string& v) {
  if (v == "1.21.9" || v == "1.21.10") return "corvane-mod-1.21.10.jar";
  if (v == "1.21.11") return "corvane-mod-1.21.11.jar";
  if (v == "26.1" || v == "26.1.1" || v == "26.1.2") return "corvane-mod-26.1.jar";
  if (v == "26.2" || v == "26.2.1" || v == "26.2.2") return "corvane-mod-26.2.jar";
  if (v == "26.3" || v == "26.3.1" || v == "26.3.2") return "corvane-mod-26.3.jar";
  return std::nullopt;
}

std::optional<std::string> jar_name(const std::string& loader, const std::string& mc_version) {
  auto name = in_game_mod_jar(mc_version);
  if (!name) return std::nullopt;
  // Cuts the four characters of ".jar" and puts the loader before them: "corvane-mod-26.1.jar"
  // becomes "corvane-mod-26.1-forge.jar". This relies on each name above ending in ".jar". Other
  // loaders get the plain name, even unknown ones, so the caller checks the loader itself.
  if (loader == "forge" || loader == "neoforge")
    return name->substr(0, name->size() - 4) + "-" + loader + ".jar";
  return name;
}

// Goes by file name alone, ignoring case. A name ending in ".jar.disabled" does not count, and a
// folder that cannot be opened reads as having no API mod.
bool has_api_mod(const stdfs::path& mods_dir) {
  std::error_code ec;
  stdfs::directory_iterator it(mods_dir, ec);
  if (ec) return false;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = text::to_lower(it->path().filename().string());
    if (text::ends_with(name, ".jar") &&
        (text::starts_with(name, "fabric-api") || text::starts_with(name, "quilted-fabric-api") ||
         text::starts_with(name, "qfapi")))
      return true;
  }
  return false;
}

std::vector<stdfs::path> jar_locations(const std::optional<stdfs::path>& resource_dir) {
  std::vector<stdfs::path> dirs;
  if (resource_dir) dirs.push_back(*resource_dir / "resources");
  dirs.emplace_back(kSystemResources);
  if (*CV_SOURCE_RESOURCES_DIR) dirs.emplace_back(CV_SOURCE_RESOURCES_DIR);
  return dirs;
}

void install_in_game_mod(const Target& t, const Environment& env) {
  const stdfs::path mods = t.game_dir / "mods";
  // The name is the same for every version and loader, so a change of either replaces the old jar
  // instead of leaving two side by side.
  const stdfs::path installed = mods / "corvane-mod.jar";
  const Settings settings = current_settings();
  const bool known_loader =
      t.loader == "fabric" || t.loader == "quilt" || t.loader == "forge" || t.loader == "neoforge";
  auto name = jar_name(t.loader, t.mc_version);
  if (!known_loader || !name || t.no_corvane_mod || !settings.corvaneMod) return remove_stale_jar(installed);

  if (t.loader == "fabric" || t.loader == "quilt") {
    if (!has_api_mod(mods)) {
      if (env.install_mods) {
        try {
          env.install_mods(t.instance_id, {t.loader == "fabric" ? "fabric-api" : "qsl"});
        } catch (...) {
          // Offline, or the project is gone: the second look decides.
        }
      }
      if (!has_api_mod(mods)) return remove_stale_jar(installed);
    }
  }

  auto source = find_jar(*name, env.resource_dir);
  // With no source jar, a copy installed earlier stays in place and neither config file is
  // written.
  if (!source) return;
  if (!same_bytes(*source, installed)) {
    fs::create_dirs(mods);
    // Written whole through a temporary file, so the game never loads half a jar.
    fs::write_file_atomic(installed, fs::read_file(*source));
  }

  const stdfs::path config = t.game_dir / "config";
  // Without a bridge, a file written by an earlier call is left as it is.
  if (env.bridge) {
    fs::create_dirs(config);
    // The secret lets a caller speak for the user to the bridge: readable by the user alone.
    write_json(config / "corvanemod-bridge.json",
               Json{{"port", env.bridge->port}, {"secret", env.bridge->secret}}, 0600);
  }
  fs::create_dirs(config);
  // Read afresh, so a setting changed while the steps above ran still reaches this file.
  const Settings now = current_settings();
  write_json(config / "corvanemod-launcher.json", Json{{"accent", now.accentColor},
                                                       {"language", now.language},
                                                       {"launcherVersion", kProductVersion},
                                                       {"streamer", now.streamerMode}});
}

}  // namespace cv::corvane_mod
