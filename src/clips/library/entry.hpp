#pragma once
// One clip as the page sees it, and the naming of a new clip file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"

namespace cv::clips {

struct ClipEntry {
  std::string path;
  std::string name;
  std::string game;
  uint64_t size = 0;
  int64_t modified = 0;  // ms since the Unix epoch
  double duration = 0;
  uint32_t audioTracks = 0;
  std::optional<std::string> thumb;
};

OrderedJson clip_entry_json(const ClipEntry& e);

// Duration in seconds and the number of audio tracks from an MP4 file's movie box; nothing when
// the file is not a readable MP4.
std::optional<std::pair<double, uint32_t>> probe_mp4(const std::filesystem::path& path);

// The entry of one clip file; throws cv::Error when its metadata cannot be read.
ClipEntry read_clip_entry(const std::filesystem::path& clips_dir, const std::filesystem::path& clip);

// The first free "<stem>.mp4", "<stem> (2).mp4", "<stem> (3).mp4", ... in `folder`.
std::filesystem::path unique_clip_path(const std::filesystem::path& folder, const std::string& stem);

}  // namespace cv::clips
