#pragma once
// Runs the ffmpeg program for the clip library: thumbnails, trims, strips and the publication
// transcode. No shell is involved; standard input is the null device and standard error is kept
// (its tail only) for the error text. Every run has a time limit and ends with the launcher, so no
// ffmpeg stuck on its input outlives the wait for it, nor the launcher.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::clips {

// One ffmpeg run as the caller sets it up. Every run has a limit of its caller's choosing.
struct FfmpegJob {
  explicit FfmpegJob(std::chrono::milliseconds limit) : time_limit(limit) {}
  std::vector<std::string> args;             // after the program, in order
  std::optional<std::filesystem::path> cwd;  // the application's when empty
  // Each line of standard output (without "\n", a "\r" before it dropped); standard output goes to
  // the null device when empty.
  std::function<void(std::string_view line)> on_line;
  // Looked at while ffmpeg runs: once true, ffmpeg is killed and the run ends as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Once ffmpeg has run this long it is killed and the run ends as timed out.
  std::chrono::milliseconds time_limit;
};

struct FfmpegEnd {
  bool cancelled = false;
  bool timed_out = false;
  bool exited = false;  // false: ended by a signal
  int code = -1;
  std::string err;  // standard error, at most the last kFfmpegErrKeep bytes, lossy UTF-8
  bool ok() const { return !cancelled && !timed_out && exited && code == 0; }
};

// ffmpeg's standard error beyond this is dropped from the front: the error text wants only the
// last lines, and a looping filter can write without end.
inline constexpr size_t kFfmpegErrKeep = 64 * 1024;

// Starts `program` with the job's arguments and waits for it on the calling thread, draining both
// output streams. Throws cv::Error with the operating system's error when it cannot be started.
FfmpegEnd spawn_ffmpeg(const std::filesystem::path& program, const FfmpegJob& job);

// Runs one short job: "-hide_banner -nostdin -loglevel error -y" then `args`. Throws cv::Error with
// the OS error of a failed start, or with ffmpeg_error_text of its standard error when it ends
// any other way than exit code 0 ("canceled" when cancelled, ffmpeg_timeout_text past `time_limit`).
void run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::atomic<bool>* cancel, std::chrono::milliseconds time_limit);

// "ffmpeg did not finish within {n} s".
std::string ffmpeg_timeout_text(std::chrono::milliseconds limit);

// The last three non-blank lines of ffmpeg's standard error, joined by "\n"; empty when none.
std::string ffmpeg_error_text(std::string_view err);

}  // namespace cv::clips
