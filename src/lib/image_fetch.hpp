#pragma once
// Images the page cannot load from its own origin, handed back as data URLs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace cv {

// Largest image body fetched; anything bigger is no picture the page should show.
inline constexpr uint64_t kMaxImageBytes = 10ull * 1024 * 1024;

// The stored copy of a skin that the maker's web service serves at "/u/skins/<file>", when
// <dataDir>/skins/<file> is a regular file; the file name must be letters, digits and dots
// and not begin with a dot.
std::optional<std::filesystem::path> local_skin_for_url(const std::string& url);

// "data:image/png;base64,..." of the local skin or of the body fetched from the http(s) address
// (any status). Throws cv::Error on a read or request failure and for other schemes.
std::string fetch_image(const std::string& url);

}  // namespace cv
