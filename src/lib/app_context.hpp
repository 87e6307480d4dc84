#pragma once
// The application context the shell is built from: identity, the window definitions, the page
// permissions, the updater configuration, the window icon and the packed page assets.
#include "shell/shell.hpp"

namespace cv {

shell::AppContext app_context();
// The logs window that open_logs_window builds on demand.
shell::WindowDef logs_window_def();

}  // namespace cv
