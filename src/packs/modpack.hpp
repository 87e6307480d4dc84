#pragma once
// Modpacks from a provider page: the pack archive of a Modrinth or CurseForge project is
// downloaded and imported as a new instance, either while the caller waits (install_modpack) or
// in the background under an entry of the download manager (download_modpack).
//
// Every run downloads into a folder of its own under <dataDir>/cache/modpack-download, created
// empty for it and removed afterwards, so two runs never share an archive and an archive left by
// an earlier, interrupted run is never imported in place of the requested one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "core/task.hpp"
#include "instances/instance.hpp"

namespace cv::packs {

// The provider's file name made safe to store: each character other than an ASCII letter, digit,
// ".", "-" or "_" becomes one "_" (a multi-byte UTF-8 character one "_"), then leading dots go.
// A name with nothing left becomes `fallback`.
std::string safe_archive_name(std::string_view name, std::string_view fallback);

// Resolves the pack file of `project` (`version`, or the newest suitable one), downloads it and
// imports it. Throws the resolver's error unchanged, "Downloading the modpack failed: <cause>",
// or the import's error.
instances::Instance download_and_import_modpack(const std::string& source, const std::string& project,
                                                const std::optional<std::string>& version);

// The body of a background download: the same steps with the entry's control passed to the
// import, then "instances-changed" and finish_download. Never throws.
void run_modpack_download(const std::string& source, const std::string& project,
                          const std::optional<std::string>& version, const Task& control, uint64_t id);

// Adds a running entry named `name` and starts run_modpack_download for it; returns its id.
uint64_t start_modpack_download(const std::string& source, const std::string& project,
                                const std::optional<std::string>& version, const std::string& name);

// install_modpack and download_modpack.
void register_modpack_commands(CommandRegistry& r);
// The hidden mode "--modpack-test [SLUG]".
void register_modpack_mode();

}  // namespace cv::packs
