#pragma once
// The media gallery: screenshots, videos and replays that the games of all instances wrote.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::system {

// "replay", "video" or "screenshot" for a listed file's path; nothing for any other file.
std::optional<std::string> media_kind(const std::string& path);

// MediaItem records, newest first; `kind` "screenshot", "video", "replay" or "" (all).
// Never fails: unreadable folders and broken archives only shorten the list.
OrderedJson list_media(const std::string& kind);

// Deletes one file inside <dataDir>/instances. The path is resolved (links, "..") before it is
// compared, so nothing outside the instances can be reached. Throws PlainError.
void delete_media(const std::string& path);

}  // namespace cv::system
