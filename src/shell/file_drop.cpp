/*
 * Turns a dropped URI list into local paths and builds the event payload that carries them to the
 * page.
 */
#include "shell/file_drop.hpp"

#include <glib.h>

namespace cv::shell {

std::vector<std::string> local_paths_of_uris(const char* const* uris) {
  std::vector<std::string> out;
  if (!uris) return out;
  for (const char* const* u = uris; *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

OrderedJson drag_drop_payload(const char* type, const std::vector<std::string>& paths, int x, int y) {
  OrderedJson o = OrderedJson::object();
  o["type"] = type;
  o["paths"] = paths;
  o["position"] = OrderedJson{{"x", x}, {"y", y}};
  return o;
}

}  // namespace cv::shell
