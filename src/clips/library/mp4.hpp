#pragma once
// What the clip library reads of an MP4 file itself: the movie's duration, its audio tracks and
// the video's codec tag. Only the "moov" box is read (at most 64 MiB of it), never the media data.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace cv::clips {

struct Mp4Info {
  double duration = 0;        // seconds, from the movie header; 0 when it has none
  uint32_t audio_tracks = 0;  // tracks whose handler is "soun"
  std::string video_codec;    // sample-entry tag of the first video track ("avc1", "hvc1", ...)
};

inline constexpr uint64_t kMoovReadCap = 64ull * 1024 * 1024;

// Nothing for a file that cannot be read, is not an ISO media file or has no "moov" box.
// `bytes_read`, when given, counts the bytes read from the file.
std::optional<Mp4Info> read_mp4_info(const std::filesystem::path& path, uint64_t* bytes_read = nullptr);

// (duration in seconds, audio track count), or nothing.
std::optional<std::pair<double, uint32_t>> probe_mp4(const std::filesystem::path& path);

}  // namespace cv::clips
