#pragma once
// Version art: the update name and pictures of each game release, from the game vendor's patch
// notes and news and the product site's art list. Computed once per process.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::art {

struct ArtEntry {
  std::string name;
  std::string image;
  std::optional<std::string> wide;
  std::optional<std::string> hd;
};

// {name, image, wide, hd} in this order; absent pictures are null.
OrderedJson to_json(const ArtEntry& entry);

// Release version id → its art. The first successful call's result is kept for the process; a
// failed patch-note request fails the call and caches nothing.
std::map<std::string, ArtEntry> version_art();

// The update name a release's short text announces, by the three update-name patterns in order.
std::optional<std::string> update_name(std::string_view short_text);
// "1.21.4" → "1.21"; a version without dots stays whole.
std::string major_version(std::string_view version);

// Test seam: forget the cached result.
void reset_art_cache_for_tests();

}  // namespace cv::art
