#pragma once
// Local paths the user handed to the page: picked in the native file dialog or dropped on a
// window. Commands that copy a file the page names accept only these (or files inside the data
// folder), so a page can never make the launcher read a file of its own choosing.
//
// One process-wide record behind its own lock, holding the most recent kMaxUserPaths paths.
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

}  // namespace cv
