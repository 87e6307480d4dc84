#pragma once
// Pack export: an instance saved as a pack in the own format, a zip with corvane.json (the share
// payload: version, loader, modes and the tracked content by reference) and "overrides/" with
// what the manifest cannot describe: config, options.txt, servers.dat and the untracked files of
// mods, resourcepacks and shaderpacks.
//
// A pack is made to be shared: it never carries config/corvanemod-bridge.json (the local bridge's
// port and secret), and no link that leads out of the game directory is followed into it.
#include <filesystem>
#include <string_view>

#include "backups/zip.hpp"

namespace cv::packs {

// The file a pack never ships, relative to the game directory.
inline constexpr std::string_view kBridgeFile = "config/corvanemod-bridge.json";

// The archive sources of an export of instance `id`, with `manifest` as corvane.json, in the
// archive's order. Reads the game directory and the content record; never fails.
backups::ZipSources export_sources(std::string_view id, const std::filesystem::path& manifest);

// Writes the pack of instance `id` to `dest`, which holds the whole pack or what it held before
// (backups::zip_dir writes a nameless file of its own and renames it over `dest`). Throws
// load_instance's error or the archive's. The manifest is staged in a scratch folder of this
// export alone, removed afterwards.
void export_instance_pack(std::string_view id, const std::filesystem::path& dest);

}  // namespace cv::packs
