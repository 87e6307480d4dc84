#pragma once
// Thumbnail strips for the trim editor's time line: one JPEG of 16 key frames side by side, each
// 192 pixels wide, made once per version of the clip file and kept in the clips folder's ".thumbs".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace cv::clips {

inline constexpr int kStripFrames = 16;
// A strip decodes key frames only; even a long clip is done well within this.
inline constexpr std::chrono::milliseconds kStripTimeLimit{std::chrono::minutes(5)};

// The video filter for a clip of `duration` seconds (nothing: the probe gave no result), e.g.
// "fps=0.26667:round=down,scale=192:-2,tile=16x1" for 60 seconds.
std::string strip_filter(std::optional<double> duration);

// <clips folder>/.thumbs/<thumbnail key>_strip.jpg for the clip's current size and time.
std::filesystem::path strip_path(const std::filesystem::path& clips_dir, const struct stat& st);

// The strip of `clip`: the existing file when there is one (a stat, nothing else), else made with
// ffmpeg. Blocking. Throws cv::Error with the OS error or ffmpeg's error text.
std::filesystem::path make_thumbnail_strip(const std::filesystem::path& ffmpeg,
                                           const std::filesystem::path& clips_dir,
                                           const std::filesystem::path& clip);

}  // namespace cv::clips
