#pragma once
// Mod loader installation: turns a game version, a loader and an optional loader version into a
// version id that the launch can start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.hpp"

namespace cv::loaders {

// Loader "", "vanilla", "fabric", "quilt", "forge" or "neoforge" (exactly). An empty loader
// version counts as absent and is chosen from the loader's version list. Forge and NeoForge
// installers are checked against the SHA-1 their repository publishes beside them before they
// are opened or run.
std::string install_loader(const std::string& loader, const std::string& game, const Task& task,
                           const std::optional<std::string>& loader_version);

// Installers that carry install_profile.json instead of version.json: writes the version file
// and the Forge jar itself, without running Java.
std::string install_legacy_forge(const std::filesystem::path& installer, const std::string& game);

// The last 15 lines of an installer's output, as the failure text shows them.
std::string output_tail(std::string_view output);

}  // namespace cv::loaders
