#pragma once
// Pack import: a pack archive from disk (the own format with corvane.json, a Modrinth .mrpack, a
// Dawn .dawnpack or a CurseForge zip, told apart by the manifest at the archive's root) made into
// a new instance, and the move of a pack's overrides folder over the new game directory.
//
// Each import extracts into a scratch folder of its own under <dataDir>/cache ("import-…"),
// removed when the import ends whatever its outcome, so two imports at the same time never touch
// each other's files. Extraction goes through the one safe extraction (backups/zip.hpp). The
// overrides are renamed from there into the new instance, not written a second time; what their
// links lead to is copied, and those copies are counted against the extraction's limits before
// the instance is made.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.hpp"
#include "instances/instance.hpp"

namespace cv::packs {

// Extracts and imports one pack of the four kinds; `control` is the download manager's entry
// (bytes counted into it, pause and cancel obeyed by the Modrinth and Dawn downloads). Throws
// "The file isn't a valid modpack (zip): …", "Unknown format — supported are …", "The pack's
// links would make too much data: …" (user's language), or the error of the format's branch.
instances::Instance import_pack_file(const std::filesystem::path& path,
                                     const std::optional<Task>& control = std::nullopt);

// The name an imported pack gets when its manifest has none: the archive's file name without its
// last extension ("a.b.mrpack" -> "a.b"); empty for a path without a file name.
std::string default_pack_name(const std::filesystem::path& path);

// Moves the files of the extracted overrides `folder` over the game directory of instance `id`
// when it is a folder (copies where a rename cannot, and what links in it lead to); nothing when it
// is missing or not a folder. Nothing lands outside the game directory (see move_overrides_into).
// The moved files are not synced: the new instance is, once, when it is put in place.
void move_overrides_dir(const std::filesystem::path& folder, std::string_view id);
// The same over any game directory: `source` being a link out of its own folder, a link in
// `source` that leads out of it, or a link standing in `game` where a folder of the source goes,
// is refused (throws) before any file moves; files replace files. An entry at any level whose
// name the launcher keeps for itself (platform/reserved.hpp) is left out with a WARN line.
void move_overrides_into(const std::filesystem::path& source, const std::filesystem::path& game);

}  // namespace cv::packs
