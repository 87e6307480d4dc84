#pragma once
// Images the page cannot load from its own origin, handed back as data URLs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace cv::system {

// Largest image body fetched; anything bigger is no picture the page should show.
inline constexpr uint64_t kMaxImageBytes = 10ull * 1024 * 1024;

// "data:image/png;base64,..." of the locally stored skin (auth's local_skin_for_url) or of the body fetched
// from the http(s) address (any status). Throws cv::Error on a read or request failure and for other schemes.
std::string fetch_image(const std::string& url);

}  // namespace cv::system
