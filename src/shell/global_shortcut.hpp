#pragma once
// Global keyboard shortcuts on X11: key grabs on the root window through libX11, which is loaded
// at run time so the launcher still starts where it is missing (a Wayland-only session).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cv::shell {

struct Accelerator {
  unsigned modifiers = 0;  // X11 modifier mask
  std::string key;         // X11 keysym name
};
// "Ctrl+Shift+K", "Alt+F8", "F8" ...; throws cv::Error for an empty key or an unknown modifier.
Accelerator parse_accelerator(std::string_view text);
// True for a key that types text or moves focus (letters, digits, punctuation, Enter, Space, Tab,
// Backspace, Escape, arrows, ...) with no modifier: grabbed on the root window, no other program
// would receive it. Only F-keys, Pause, Insert, Print and Scroll Lock may stand alone.
bool needs_a_modifier(const Accelerator& acc);

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const std::string& accelerator)>;
  explicit GlobalShortcuts(Handler on_press);
  ~GlobalShortcuts();
  // Grabs the shortcut on the X11 display; throws cv::Error when it cannot.
  void add(const std::string& accelerator);
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::shell
