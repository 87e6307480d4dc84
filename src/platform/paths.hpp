#pragma once
// Where the launcher keeps its files: the XDG folders with the launcher's own fallbacks.
#include <filesystem>
#include <optional>
#include <string>

namespace cv::paths {

// $HOME when set and not empty, else the password-database home of the real user id, else none.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config, else ".".
std::filesystem::path config_base();
// config_base()/CorvaneClient
std::filesystem::path config_dir();
// $XDG_DATA_HOME when absolute, else ~/.local/share, else ".".
std::filesystem::path data_base();
// data_base()/CorvaneClient/webview: the web view's own storage (the page's local storage, its
// caches). It lies in the default data folder but stays where it is when the data moves.
std::filesystem::path webview_dir();
// Environment variable value when set (possibly empty).
std::optional<std::string> env(const char* name);

}  // namespace cv::paths
