#pragma once
// Copies for the page through the window's own GTK clipboard. The web engine's clipboard refuses a
// write that no longer follows the user's click (the page awaited a command first), so every copy
// the page makes goes through here: "plugin:clipboard|write_text" {text}.
#include <functional>
#include <string>

#include "core/json.hpp"

typedef struct _GtkWindow GtkWindow;

namespace cv::shell {

// Answers the clipboard operation `op` for the window `win` (main thread only).
void clipboard_op(GtkWindow* win, const std::string& op, const Json& args,
                  const std::function<void(bool, const std::string&)>& respond);

}  // namespace cv::shell
