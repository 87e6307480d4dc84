#pragma once
// The page assets packed into the program at build time, compressed (zlib), keyed by path.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace cv {

struct PackedAsset {
  const char* path;  // from the page root, with a leading "/"
  const unsigned char* data;
  size_t size;
  size_t raw_size;
};

// The table the build packed, sorted by path.
std::span<const PackedAsset> packed_assets();

// Looks `request_path` up with the page fallbacks: the exact path, then with ".html", then with
// "/index.html", then "index.html" itself; the root means "index.html". Decompresses the entry;
// throws cv::Error("asset not found: {path}") when even "index.html" is missing.
shell::Asset lookup_asset(std::span<const PackedAsset> table, std::string_view request_path);

}  // namespace cv
