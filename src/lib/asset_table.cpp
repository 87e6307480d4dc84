/*
 * Serves page files from a sorted table of zlib-compressed entries. lookup_asset turns the request
 * into up to four keys, finds the first one present by binary search and returns its inflated
 * bytes with a content type.
 */
#include "lib/asset_table.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/error.hpp"
#include "shell/file_scope.hpp"

namespace cv {

namespace {

// The table must be in strcmp order, or the search can miss existing keys.
const PackedAsset* find(std::span<const PackedAsset> table, const std::string& key) {
  auto it = std::lower_bound(table.begin(), table.end(), key, [](const PackedAsset& a, const std::string& k) {
    return std::strcmp(a.path, k.c_str()) < 0;
  });
  // lower_bound gives the first path not less than the key, which may be a different one.
  if (it != table.end() && key == it->path) return &*it;
  return nullptr;
}

std::string inflate_asset(const PackedAsset& a) {
  std::string out(a.raw_size, '\0');
  uLongf len = static_cast<uLongf>(a.raw_size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len, a.data, static_cast<uLong>(a.size));
  // The size must match exactly: too small a raw_size makes uncompress fail, too large a one
  // leaves len short.
  if (rc != Z_OK || len != a.raw_size) throw Error(std::string("asset ") + a.path + " is damaged");
  return out;
}

}  // namespace

shell::Asset lookup_asset(std::span<const PackedAsset> table, std::string_view request_path) {
  std::string_view path = request_path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base(path.empty() ? "index.html" : path);
  // Tried in order: "//logs" becomes "/logs", "/logs.html", "/logs/index.html", then
  // "/index.html".
  const std::string candidates[] = {"/" + base, "/" + base + ".html", "/" + base + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    // The type follows the key that matched, so "logs" answered by "/logs.html" is typed by the
    // .html name.
    if (const auto* a = find(table, key)) return {inflate_asset(*a), shell::mime_for_path(key)};
  }
  throw Error("asset not found: " + std::string(path));
}

}  // namespace cv
