#pragma once
// The clip settings: one record kept in clips.json beside settings.json, its defaults, its
// normalisation, the strict reading rules shared by the file and the page, and the lookup of the
// ffmpeg executable that every ffmpeg-running part uses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::clips {

struct ClipsSettings {
  std::string clipsDir;
  std::string hotkey = "F8";
  uint32_t bufferSecs = 60;
  float postSecs = 1.0f;
  uint32_t fps = 60;
  std::string quality = "balanced";
  uint32_t monitor = 0;
  bool drawMouse = true;
  bool gameAudio = true;
  std::string gameDevice;
  bool mic = true;
  std::string micDevice;
  float micVolume = 1.0f;
  int32_t audioOffsetMs = 0;
  bool overlay = true;
  bool sound = true;
  bool gameFolders = true;
  std::string ffmpegPath;
  bool enabled = true;
};

// config_dir()/clips.json
std::filesystem::path clips_settings_path();
// The older standalone clips application's file: <config base>/CorvaneClips/settings.json.
std::filesystem::path legacy_clips_settings_path();
// The user's videos folder (user-dirs.dirs), else the home folder, else "", joined with
// "Corvane Clips".
std::filesystem::path default_clips_dir();
ClipsSettings default_clips_settings();
// Clamps the ranges and replaces blank or unknown values, in place.
void normalize_clips_settings(ClipsSettings& s);

// Reads a record by the reading rules: one object, exact keys, unknown keys ignored, missing keys
// from the defaults; a wrong type (null included), an integer written with a fraction or exponent
// or out of its range throws cv::Error naming the key.
ClipsSettings clips_settings_from_json(const Json& doc);
// The same for a document's text; a repeated key or trailing text rejects it too.
ClipsSettings clips_settings_from_text(std::string_view text);
// The rule on keys given twice (ParseOptions::duplicate_error_if): any key of the record object.
bool clips_settings_refuse_repeated_key(int depth, std::string_view key);
// The record in table order; the float keys in their shortest 32-bit form.
OrderedJson clips_settings_to_json(const ClipsSettings& s);

// The record of `path`, or nothing when it is missing, unreadable, not UTF-8 or rejected.
std::optional<ClipsSettings> load_clips_settings(const std::filesystem::path& path);
// Writes clips.json pretty-printed through clips.json.tmp renamed over it. Throws the bare OS
// error of the failed step.
void save_clips_settings(const ClipsSettings& s);
void save_clips_settings_to(const std::filesystem::path& path, const ClipsSettings& s);

// The settings steps of the clip start-up: clips.json, else the older application's file, else the
// defaults; normalised, written back, the clips folder created and handed to `allow_scope` (the
// shell's asset scope; may be empty). A clips.json that could not be read is set aside first.
ClipsSettings load_clips_settings_at_startup(
    const std::function<void(const std::filesystem::path&)>& allow_scope);

// The executable `name` in the first non-empty entry of PATH that holds a regular file so named.
// Empty entries are skipped: they would mean the working folder, where a download may sit.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
// config_dir()/clips-ffmpeg-chosen: the program last chosen in the ffmpeg file dialog, kept so that
// the choice holds after a restart. Only the launcher writes it, from a pick the user made.
std::filesystem::path chosen_ffmpeg_record_path();
// Remembers a set `ffmpegPath` that names an executable file picked in this run's ffmpeg file
// dialog; anything else is left alone. Throws the bare OS error of a failed write.
void remember_chosen_ffmpeg(std::string_view ffmpeg_path);
// Whether `p` is an executable regular file named "ffmpeg", or any executable regular file the
// user picked in the ffmpeg file dialog (in this run, or remembered from an earlier one).
bool is_ffmpeg_program(const std::filesystem::path& p);
// The ffmpeg a `ffmpegPath` text selects: the trimmed text when not blank, and only if it names an
// ffmpeg program (an executable file named "ffmpeg", or the one picked in the ffmpeg file dialog in
// this run or remembered in `clips-ffmpeg-chosen` from an earlier one); else "ffmpeg" beside the
// running executable, else the first on PATH.
std::optional<std::filesystem::path> find_ffmpeg(std::string_view ffmpeg_path);
// For the clips page: why a set `ffmpegPath` naming an executable file is not run (it was not
// picked in the ffmpeg file dialog, so it must be chosen there again); nothing otherwise.
std::optional<std::string> ffmpeg_path_refusal(std::string_view ffmpeg_path);
// find_ffmpeg's answer for the commands that run ffmpeg; throws PlainError with the refusal,
// saying that the set path is not an ffmpeg program, or that no ffmpeg was found.
std::filesystem::path require_ffmpeg(std::string_view ffmpeg_path);
// Stands in for the running executable's folder in find_ffmpeg (tests); nothing restores it.
void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace cv::clips
