#pragma once
// Clip trimming: one ffmpeg run that keeps a range of a clip, optionally at another speed, with a
// caption and a choice of audio tracks, written beside the source or over it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clips/library/library.hpp"
#include "core/json.hpp"

namespace cv::clips {

struct TrimReq {
  std::string path;
  double start = 0;
  double end = 0;
  std::string audio;
  bool precise = false;
  bool replace = false;
  double speed = 1.0;
  std::string text;
};

// The request as the page sends it; throws cv::ArgError for the argument `req` of `command`,
// naming the field, when a required field is missing or any field has the wrong JSON type.
TrimReq trim_req_from_json(const Json& req, const std::string& command);
// The rule on keys given twice in the request's text (ParseOptions::duplicate_error_if): one of its
// eight fields given twice in the request object; other keys are ignored.
bool trim_req_refuse_repeated_key(int depth, std::string_view key);

// What the source clip tells the command line.
struct TrimSource {
  bool three_tracks = false;  // the mixed track, game audio, the microphone
  std::string video_codec;    // sample-entry tag of the source's video
};

struct TrimCommand {
  std::vector<std::string> args;  // after the program
  std::optional<std::filesystem::path> cwd;
  double source_secs = 0;  // D: the kept range of the source
  double speed = 1;        // S
};

// The kept range, at least 0.1 s.
double trim_range_secs(const TrimReq& req);
// The speed factor, clamped to 0.25..4; 1 for anything not a finite positive number.
double trim_speed(double speed);
// The caption escaped for drawtext's text option.
std::string escape_caption(const std::string& caption);
// The first of the known font files that exists, or nothing.
std::optional<std::filesystem::path> caption_font();

// The whole argument list for `output`; `nvenc` is whether ffmpeg can encode with hevc_nvenc (only
// asked for when the request is precise).
TrimCommand build_trim_command(const TrimReq& req, const TrimSource& src, bool nvenc,
                               const std::optional<std::filesystem::path>& font, const std::string& output);

// Runs ffmpeg's hevc_nvenc test encode once per process; every caller sees its answer.
bool nvenc_available(const std::filesystem::path& ffmpeg);

// The percentage written of the output for one progress value of out_time_us; nothing for a line
// that carries no number.
std::optional<double> trim_progress_pct(std::string_view line, double source_secs, double speed);

// The clip a replace-trim's kept original belongs to: "<stem>.<ext>" for the second name
// ".~<stem>.orig-<8 hex digits>.<ext>"; nothing for any other name.
std::optional<std::string> trim_original_clip_name(const std::string& name);

// Mends what a replace-trim cut short left behind as `name` in `folder` (a library scan): the
// second name of a clip that still stands with the same file is removed, and one whose clip is
// gone is put back under the clip's name (as a copy of its own when its other name is the trash's
// entry); a hidden output ".~<stem>.trim.mp4" is removed. Answers the clip's name when it was put
// back. Names of trims running in this process, and second names whose clip's name now holds
// another file, are left alone.
std::optional<std::string> recover_trim_original(const std::filesystem::path& folder,
                                                 const std::string& name);

// Trims the clip and answers the entry of the result, sending "clips-trim-progress" on the way.
// Throws cv::PlainError for the user's messages and cv::Error for OS errors.
ClipEntry trim_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& clips_dir,
                    const TrimReq& req);

}  // namespace cv::clips
