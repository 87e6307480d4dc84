#pragma once
// Local paths the user handed to the page: picked in the native file dialog or dropped on a
// window. Commands that copy a file the page names accept only these (or files inside the data
// folder), so a page can never make the launcher read a file of its own choosing.
//
// Paths chosen in the save dialog are kept apart: the user confirmed that name as a place to
// write, and a command that writes a file the page names writes only to one of these.
//
// Process-wide records behind their own lock, each holding its most recent kMaxUserPaths paths.
#include <cstddef>
#include <string>
#include <vector>

namespace cv {

inline constexpr size_t kMaxUserPaths = 512;

// Records paths the shell handed over (the dialog's answer, a drop's paths).
void note_user_paths(const std::vector<std::string>& paths);
// Whether `path` (compared after lexical normalisation) is one of the recorded paths.
bool is_user_path(const std::string& path);
// Forgets every recorded path (tests).
void forget_user_paths();

// Records the path the user chose in the save dialog.
void note_save_path(const std::string& path);
// Whether `path` (compared after lexical normalisation) was chosen in the save dialog.
bool is_save_path(const std::string& path);
// Forgets every recorded save path (tests).
void forget_save_paths();

}  // namespace cv
