#pragma once
// Local paths the user handed to the page: picked in a native dialog or dropped on a window, each
// recorded with what it was handed over for. A command that reads, writes or moves to a path the
// page names accepts it only when it was handed over for that command's purpose, so a page can
// never make the launcher use a path of its own choosing, nor use a path the user chose for one
// thing (a new place for the data) for another (the clips folder, an upload).
//
// One process-wide record behind its own lock, holding its most recent kMaxUserPaths picks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

inline constexpr size_t kMaxUserPaths = 512;

// What a path was handed over for. The dialog a purpose opens (folder, file or save) and its title
// are chosen natively from the purpose, so the user sees what a pick will be used for.
enum class PickPurpose {
  DataFolder,   // the folder the data folder moves to (or into)
  ClipsFolder,  // the clips folder
  Ffmpeg,       // the ffmpeg program of the clip settings
  Pack,         // a modpack to import
  Icon,         // an instance's icon picture
  Skin,         // a skin picture, for the account or the skin library
  Background,   // the launcher's background picture
  Upload,       // a file to send to the maker's web service
  ExportPack,   // the name an exported pack is saved under (save dialog)
  Content,      // mods, resource packs and shaders dropped on the window
};

// The page's name of a purpose ("dataFolder", "clipsFolder", "ffmpeg", "pack", "icon", "skin",
// "background", "upload", "exportPack", "content"), and back; nothing for an unknown name.
std::string_view pick_purpose_name(PickPurpose purpose);
std::optional<PickPurpose> pick_purpose_named(std::string_view name);

// Records paths the shell handed over for `purpose` (a dialog's answer, a drop's paths).
void note_user_paths(PickPurpose purpose, const std::vector<std::string>& paths);
// Whether `path` (compared after lexical normalisation) was handed over for `purpose`.
bool is_user_path(PickPurpose purpose, const std::string& path);
// Whether `path` was handed over for any purpose.
bool is_any_user_path(const std::string& path);
// Forgets every recorded path (tests).
void forget_user_paths();

}  // namespace cv
