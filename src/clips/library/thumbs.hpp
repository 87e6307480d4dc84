#pragma once
// Clip thumbnails: one JPEG per clip in the clips folder's ".thumbs", named by a hash of the clip
// file's size and modification time, made one at a time by the "thumbs" thread.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.hpp"

namespace cv::clips {

struct ClipEntry;
struct ClipsState;

// One seek and one decoded frame; past this ffmpeg is stuck (on a file that blocks its reading, say).
inline constexpr std::chrono::milliseconds kThumbTimeLimit{std::chrono::minutes(1)};

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the size and modification time.
std::string thumb_key(const struct stat& st);
std::string thumb_key(uint64_t size, std::optional<__int128> mtime_ns);
// <clips folder>/.thumbs/<key>.jpg
std::filesystem::path thumb_path(const std::filesystem::path& clips_dir, const struct stat& st);

// Queues a thumbnail for each entry without one that is not queued already, in list order.
void queue_missing_thumbnails(ClipsState& state, const std::filesystem::path& clips_dir,
                              const std::vector<ClipEntry>& entries);

// The ffmpeg of the current settings, looked up afresh for every job.
using FfmpegLookup = std::function<std::optional<std::filesystem::path>()>;

// The body of the "thumbs" thread: makes the queued thumbnails until the queue is closed.
void thumbnail_worker(ClipsState& state, const FfmpegLookup& lookup);
// Starts the "thumbs" thread over `state` (the clip start-up; tests) through `start`. The thread
// ends once the state's queue is closed. Throws cv::Error "thumbs thread" (over the system's error)
// when the thread cannot be made.
std::thread start_thumbnail_worker(std::shared_ptr<ClipsState> state, FfmpegLookup lookup,
                                   const ThreadStarter& start = plain_thread);

// The seek time in seconds with two decimals: 3 s before the end of a clip longer than 4 s, else
// its middle.
std::string thumb_seek_text(double duration);

}  // namespace cv::clips
