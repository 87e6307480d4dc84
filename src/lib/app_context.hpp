#pragma once
// The application context the shell is built from: identity, the window definitions, the page
// permissions, the updater configuration, the window icon and the packed page assets.
#include <cstdint>
#include <string_view>

#include "shell/shell.hpp"

namespace cv {

shell::AppContext app_context();
// The logs window that open_logs_window builds on demand.
shell::WindowDef logs_window_def();
// The page's background colour (0xRRGGBBAA) for a stored background style, so that a window is
// painted in its theme from the first frame; an unknown style is the page's fallback, "dark".
uint32_t window_background(std::string_view bg_style);

}  // namespace cv
