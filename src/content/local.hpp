#pragma once
// The content tab's own changes to an instance's files: switching a file on and off, removing
// it, and adding files from elsewhere on the computer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::content {

// Renames `file` of the kind's folder to or from "<base>.disabled" (the base is the name without
// every trailing ".disabled"). A source that does not exist is no error: the file is already in
// the wanted state. `file` must be one plain file name. The content record is not touched (its
// key has no ".disabled").
void set_content_enabled(std::string_view instance, std::string_view kind, std::string_view file,
                         bool enabled);

// Deletes `file` (a pack folder with everything in it; a link is removed, never followed) from
// the kind's folder, then drops its record entry. A file that does not exist is no error.
void remove_content(std::string_view instance, std::string_view kind, std::string_view file);

// Copies each path's file into the instance: ".jar" into mods, ".zip" into shaderpacks when the
// archive has an entry under "shaders/", else into resourcepacks (extensions in any letter case;
// the copy keeps its name with the extension in lower case, as the listing wants it). Other files
// are skipped. Returns the number copied; throws "bad path" for a path without a file
// name, and the supported-files message when nothing was copied. A file whose name the launcher
// keeps for itself (platform/reserved.hpp) is refused before anything is copied.
uint64_t add_local_files(std::string_view instance, const std::vector<std::string>& paths);

}  // namespace cv::content
