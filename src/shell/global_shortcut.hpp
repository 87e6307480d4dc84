#pragma once
// Global keyboard shortcuts on X11: key grabs on the root window through libX11, which is loaded
// at run time so the launcher still starts where it is missing (a Wayland-only session).
#include <functional>
#include <memory>
#include <string>

namespace cv::shell {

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
