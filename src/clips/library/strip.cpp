/*
 * Turns a clip into one row of small key frames with a single ffmpeg run, and hands back the
 * finished picture on later calls. The clip's stat decides the picture's name, so a changed size
 * or modification time leads to a new strip. The probed duration only sets how far apart the
 * frames lie.
 */
#include "clips/library/strip.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "clips/library/ffmpeg.hpp"
#include "clips/library/mp4.hpp"
#include "clips/library/thumbs.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

std::string strip_filter(std::optional<double> duration) {
  // The probed duration may be 0; the floor of one second keeps the division finite and gives
  // 16.00000. A 160-second clip gives 0.10000, one frame every ten seconds.
  const double length = duration ? std::max(*duration, 1.0) : 60.0;
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.5f", kStripFrames / length);
  return std::string("fps=") + rate + ":round=down,scale=192:-2,tile=" + std::to_string(kStripFrames) + "x1";
}

stdfs::path strip_path(const stdfs::path& clips_dir, const struct stat& st) {
  return clips_dir / ".thumbs" / (thumb_key(st) + "_strip.jpg");
}

stdfs::path make_thumbnail_strip(const stdfs::path& ffmpeg, const stdfs::path& clips_dir,
                                 const stdfs::path& clip) {
  struct stat st {};
  if (::stat(clip.c_str(), &st) != 0) throw os_error(errno);
  const stdfs::path strip = strip_path(clips_dir, st);
  struct stat sst {};
  if (::stat(strip.c_str(), &sst) == 0 && S_ISREG(sst.st_mode)) return strip;

  std::error_code ec;
  stdfs::create_directories(strip.parent_path(), ec);
  if (ec) throw os_error(ec.value());

  std::optional<double> duration;
  if (const auto probed = probe_mp4(clip)) duration = probed->first;
  // -skip_frame stands before -i because it is a decoder option for that input.
  run_ffmpeg(ffmpeg,
             {"-skip_frame", "nokey", "-i", text::to_valid_utf8(clip.native()), "-an", "-vf",
              strip_filter(duration), "-frames:v", "1", "-q:v", "5", text::to_valid_utf8(strip.native())},
             nullptr, kStripTimeLimit);
  // ffmpeg ends successfully without a picture when the key frames fill fewer than the 16 tiles.
  if (::stat(strip.c_str(), &sst) != 0 || !S_ISREG(sst.st_mode)) {
    throw Error("ffmpeg made no strip: the clip has too few key frames");
  }
  return strip;
}

}  // namespace cv::clips
