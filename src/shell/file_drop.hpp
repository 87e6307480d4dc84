#pragma once
// Files dragged onto a window from the desktop: GTK hands the web view a text/uri-list; the shell
// turns it into local paths and tells that window's page through the "drag-drop" event
// {type: "enter" | "over" | "drop" | "leave", paths, position: {x, y}}.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::shell {

inline constexpr const char* kDragDropEvent = "drag-drop";

// The local file paths of a URI list (file: URIs on this machine only; others are skipped).
std::vector<std::string> local_paths_of_uris(const char* const* uris);
// The event's payload.
OrderedJson drag_drop_payload(const char* type, const std::vector<std::string>& paths, int x, int y);

}  // namespace cv::shell
