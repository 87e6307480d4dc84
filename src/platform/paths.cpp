/*
 * Works out the config, data and web view folders from the environment. The folder functions rest
 * on xdg_base, which tries its variable, then home_dir, and last the working directory. Nothing is
 * cached or created, so a changed variable shows at the next call.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace cv::paths {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return std::filesystem::path(out->pw_dir);
  return std::nullopt;
}

static std::filesystem::path xdg_base(const char* var, const char* fallback) {
  // A relative value counts as unset.
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return *v;
  if (auto h = home_dir()) return *h / fallback;
  return ".";
}

std::filesystem::path config_base() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path config_dir() { return config_base() / "CorvaneClient"; }
std::filesystem::path data_base() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path webview_dir() { return data_base() / "CorvaneClient" / "webview"; }

}  // namespace cv::paths
