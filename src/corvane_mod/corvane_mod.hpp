#pragma once
// The launcher's companion mod inside the game: the right jar for the game version is copied to
// mods/corvane-mod.jar, and two configuration files tell the mod how the launcher looks and where
// its local bridge listens. An instance that must not have the mod loses a copy left from earlier.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/services.hpp"

namespace cv::corvane_mod {

// The jar of the mod table for a game version ("corvane-mod-1.21.10.jar"), or nothing.
std::optional<std::string> in_game_mod_jar(const std::string& mc_version);
// The file name for a loader: Forge and NeoForge builds carry the loader before ".jar".
std::optional<std::string> jar_name(const std::string& loader, const std::string& mc_version);
// A mods folder entry that is the Fabric API or its Quilt counterpart (name checked lower-cased).
bool has_api_mod(const std::filesystem::path& mods_dir);

// Where the jars are looked for, in order: the application's resources folder (when the shell
// names one), the system-wide install, then the source tree's resources folder of this build.
std::vector<std::filesystem::path> jar_locations(const std::optional<std::filesystem::path>& resource_dir);

struct Target {
  std::string instance_id;
  std::string loader;
  std::string mc_version;
  bool no_corvane_mod = false;
  std::filesystem::path game_dir;
};

// What the step needs of other subsystems.
struct Environment {
  // Installs Modrinth projects (the API mod) into the instance; its outcome is not looked at.
  std::function<void(const std::string& instance_id, const std::vector<std::string>& slugs)> install_mods;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<BridgeInfo> bridge;
};

// The launch's in-game mod step. File errors fail it with the system's text; a jar found nowhere
// is not an error.
void install_in_game_mod(const Target& target, const Environment& env);

}  // namespace cv::corvane_mod
