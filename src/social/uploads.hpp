#pragma once
// Files sent to the maker's service (clips shared in the chat, published clips) and shared clips
// fetched back for the desktop's video player.
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "platform/fd.hpp"

namespace cv::social {

// The largest file the service takes: 300 MiB.
inline constexpr uint64_t kUploadLimit = 314572800;
// The upload reads the file in pieces of this size, so memory stays flat whatever its size.
inline constexpr size_t kUploadChunk = 4096;

// Uploads one file, streamed from disk; returns the service's reply ({"url", "size", ...}). A 401
// is reported as an error without signing out.
Json upload_to_social(const std::string& path);
// The same for a file already open: `file` is what is read, `path` gives only the upload's name.
Json upload_to_social(Fd file, const std::string& path);
// Downloads a shared clip (only from the product site's "/u/" or the brand site's "/corvane/u/")
// into the cache, once per link, and opens it with the desktop's default player.
void open_shared_clip(const std::string& url);
// The cache file name of a shared clip's link: the SHA-256 of the whole link, with ".mp4".
std::string shared_clip_file_name(const std::string& url);

}  // namespace cv::social
