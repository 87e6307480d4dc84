#pragma once
// Images the page cannot load from its own origin, handed back as data URLs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace cv::system {

// Largest image body fetched; anything bigger is no picture the page should show.
inline constexpr uint64_t kMaxImageBytes = 10ull * 1024 * 1024;

// "data:image/png;base64,..." of the locally stored skin (auth's local_skin_for_url) or of the picture
// fetched from the http(s) address, which must lie on a public address (net::HttpRequest::public_only),
// answer 2xx and send a PNG, JPEG, GIF or WebP. Throws cv::Error otherwise and on a read or request
// failure. No SVG: the page draws skins and capes, and an SVG document may carry script.
std::string fetch_image(const std::string& url);

// Whether `bytes` start with the signature of a PNG, JPEG, GIF or WebP picture.
bool is_picture(const std::string& bytes);

}  // namespace cv::system
