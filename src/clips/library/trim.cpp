#include "clips/library/trim.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "clips/library/ffmpeg.hpp"
#include "clips/library/mp4.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

namespace {

std::string fixed(double v, int decimals) {
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", decimals, v);
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The hidden names that replace-trims of this process use right now (the originals' second names
// and the outputs): a library scan meanwhile must not take them for what a run cut short left.
// Two trims of one clip share the output's name, so a name is held once per trim.
std::mutex live_mu;
std::multiset<std::string> live_names;

// Holds one name in live_names while it lives.
class LiveName {
 public:
  LiveName() = default;
  LiveName(const LiveName&) = delete;
  LiveName& operator=(const LiveName&) = delete;
  ~LiveName() { hold({}); }
  void hold(const std::string& name) {
    std::lock_guard lock(live_mu);
    if (!name_.empty()) live_names.erase(live_names.find(name_));
    name_ = name;
    if (!name_.empty()) live_names.insert(name_);
  }

 private:
  std::string name_;
};

bool same_file(const stdfs::path& a, const struct stat& b) {
  struct stat st {};
  return ::lstat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// A replace-trim's hidden output: ".~<stem>.trim.mp4".
bool is_trim_output_name(const std::string& name) {
  constexpr std::string_view kTail = ".trim.mp4";
  return name.size() > 2 + kTail.size() && name.rfind(".~", 0) == 0 &&
         std::string_view(name).substr(name.size() - kTail.size()) == kTail;
}

// Gives the kept original the name `dest` unless something stands there. When its other name is
// the trash's entry (a trash on the same file system keeps the very file it took), the clip would
// have two names and be listed by none: it gets a copy of its own (with its mode and times) and the
// trash keeps its entry. A second name anywhere else is not copied, so a link placed under a kept
// original's name never becomes a clip.
bool put_back(const stdfs::path& kept, const stdfs::path& dest) {
  try {
    const Fd file(::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1 &&
        trash_holds(kept.parent_path(), st)) {
      if (!fs::copy_file_no_replace(file.get(), dest)) return false;
      ::unlink(kept.c_str());
      return true;
    }
    return fs::rename_no_replace(kept, dest);
  } catch (const Error&) {
    return false;
  }
}

// Puts the kept original back after a failed replace: it is already in place (nothing to do but
// drop the second name), back under its own name, or, when something else stands there, under a
// visible name beside it. Never deletes the last name of the original.
void restore_original(const stdfs::path& backup, const stdfs::path& source, const struct stat& original) {
  if (same_file(source, original)) {
    ::unlink(backup.c_str());
    return;
  }
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0 && put_back(backup, source)) return;
  const std::string name = source.filename().native();
  const stdfs::path visible =
      unique_clip_path(source.parent_path(), clip_stem(name) + " (" + tr("originál", "original") + ")",
                       clip_extension(name).value_or("mp4"));
  put_back(backup, visible);
}

// A three-frame test encode; a driver that hangs it gets this long.
constexpr std::chrono::milliseconds kNvencProbeTimeLimit{std::chrono::minutes(1)};

// Room for a slow software encode of the whole output (a long clip slowed down, on a small
// machine); only a stuck ffmpeg reaches it.
std::chrono::milliseconds trim_time_limit(const TrimCommand& cmd) {
  const double output_secs = std::min(cmd.source_secs / cmd.speed, 1e7);
  return std::chrono::minutes(10) + std::chrono::milliseconds(int64_t(output_secs * 20'000));
}

[[noreturn]] void bad_field(const std::string& command, const std::string& reason) {
  throw ArgError("req", command, reason);
}

const Json& field(const Json& req, const char* key, const std::string& command) {
  const auto it = req.find(key);
  if (it == req.end()) bad_field(command, std::string("missing field `") + key + "`");
  return *it;
}

double number_field(const Json& v, const char* key, const std::string& command) {
  if (!v.is_number()) bad_field(command, std::string("field `") + key + "`: " + json_type_mismatch(v, "f64"));
  return v.get<double>();
}

std::string text_field(const Json& v, const char* key, const std::string& command) {
  if (!v.is_string())
    bad_field(command, std::string("field `") + key + "`: " + json_type_mismatch(v, "a string"));
  return v.get<std::string>();
}

bool bool_field(const Json& v, const char* key, const std::string& command) {
  if (!v.is_boolean())
    bad_field(command, std::string("field `") + key + "`: " + json_type_mismatch(v, "a boolean"));
  return v.get<bool>();
}

}  // namespace

bool trim_req_refuse_repeated_key(int depth, std::string_view key) {
  static constexpr std::string_view kFields[] = {"path",    "start",   "end",   "audio",
                                                 "precise", "replace", "speed", "text"};
  return depth == 1 && std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields);
}

TrimReq trim_req_from_json(const Json& req, const std::string& command) {
  if (!req.is_object()) bad_field(command, json_type_mismatch(req, "struct TrimReq"));
  TrimReq r;
  r.path = text_field(field(req, "path", command), "path", command);
  r.start = number_field(field(req, "start", command), "start", command);
  r.end = number_field(field(req, "end", command), "end", command);
  r.audio = text_field(field(req, "audio", command), "audio", command);
  r.precise = bool_field(field(req, "precise", command), "precise", command);
  r.replace = bool_field(field(req, "replace", command), "replace", command);
  if (const auto it = req.find("speed"); it != req.end()) r.speed = number_field(*it, "speed", command);
  if (const auto it = req.find("text"); it != req.end()) r.text = text_field(*it, "text", command);
  return r;
}

double trim_range_secs(const TrimReq& req) {
  const double d = req.end - req.start;
  return d >= 0.1 ? d : 0.1;
}

double trim_speed(double speed) {
  if (!std::isfinite(speed) || speed <= 0) return 1;
  return std::clamp(speed, 0.25, 4.0);
}

std::string escape_caption(const std::string& caption) {
  std::string s = caption;
  replace_all(s, "\\", "\\\\");
  replace_all(s, "'", "\u2019");
  replace_all(s, ":", "\\:");
  replace_all(s, "%", "\\%");
  return s;
}

std::optional<stdfs::path> caption_font() {
  for (const char* f :
       {"/usr/share/fonts/TTF/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf", "/System/Library/Fonts/Supplemental/Arial.ttf"}) {
    struct stat st {};
    if (::stat(f, &st) == 0 && S_ISREG(st.st_mode)) return stdfs::path(f);
  }
  return std::nullopt;
}

TrimCommand build_trim_command(const TrimReq& req, const TrimSource& src, bool nvenc,
                               const std::optional<stdfs::path>& font, const std::string& output) {
  TrimCommand c;
  c.source_secs = trim_range_secs(req);
  c.speed = trim_speed(req.speed);
  const double ss = std::isnan(req.start) ? 0 : std::max(req.start, 0.0);

  std::vector<std::string> vf, af;
  if (std::abs(c.speed - 1) > 0.001) {
    vf.push_back("setpts=" + fixed(1 / c.speed, 6) + "*PTS");
    std::string tempo;
    double t = c.speed;
    while (t > 2) {
      tempo += "atempo=2.0,";
      t /= 2;
    }
    while (t < 0.5) {
      tempo += "atempo=0.5,";
      t *= 2;
    }
    af.push_back(tempo + "atempo=" + fixed(t, 4));
  }
  const std::string caption(text::trim(req.text));
  bool font_used = false;
  if (!caption.empty()) {
    std::string font_part;
    if (font) {
      const std::string name = font->filename().native();
      if (text::is_valid_utf8(name)) {
        font_part = "fontfile=" + name + ":";
        font_used = true;
      }
    }
    // expansion=none: the caption is drawn as typed, a "%" included, never read as a function.
    vf.push_back("drawtext=" + font_part + "text='" + escape_caption(caption) +
                 "':expansion=none:fontcolor=white:fontsize=h/"
                 "13:borderw=4:bordercolor=black@0.85:x=(w-text_w)/2:y=h-(h/7)");
  }
  if (font_used) c.cwd = font->parent_path();

  enum class Video { Nvenc, X264, Copy } video;
  bool copy_audio = false;
  if (req.precise) {
    video = nvenc ? Video::Nvenc : Video::X264;
    copy_audio = true;
  } else {
    video = vf.empty() ? Video::Copy : Video::X264;
  }

  auto& a = c.args;
  a = {"-hide_banner", "-nostats", "-loglevel", "error", "-y", "-ss", fixed(ss, 3),
       // Before the input, -t limits the source read: the range kept is the range chosen at any
       // speed (after it, it would limit the output and keep D×S seconds of the source).
       "-t", fixed(c.source_secs, 3), "-i", req.path, "-map", "0:v:0", "-map"};
  if (req.audio == "mix") {
    a.push_back("0:a:0?");
  } else if (req.audio == "game") {
    a.push_back(src.three_tracks ? "0:a:1" : "0:a:0?");
  } else {
    a.push_back("0:a?");
  }
  switch (video) {
    case Video::Nvenc:
      a.insert(a.end(),
               {"-c:v",         "hevc_nvenc", "-preset",       "p7", "-tune", "hq", "-multipass",  "fullres",
                "-rc",          "vbr",        "-cq",           "19", "-b:v",  "0",  "-spatial-aq", "1",
                "-temporal-aq", "1",          "-rc-lookahead", "32", "-bf",   "3"});
      break;
    case Video::X264:
      a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"});
      break;
    case Video::Copy:
      a.insert(a.end(), {"-c", "copy"});
      break;
  }
  if (!vf.empty()) {
    std::string joined;
    for (const auto& f : vf) joined += (joined.empty() ? "" : ",") + f;
    a.insert(a.end(), {"-vf", joined});
  }
  if (!af.empty()) {
    a.insert(a.end(), {"-af", af.front(), "-c:a", "aac", "-b:a", "160k"});
  } else if (copy_audio) {
    a.insert(a.end(), {"-c:a", "copy"});
  }
  a.insert(a.end(), {"-disposition:a:0", "default"});
  // The HEVC tag only for HEVC output: the mp4 muxer refuses it on an H.264 stream.
  const bool hevc_out = video == Video::Nvenc ||
                        (video == Video::Copy && (src.video_codec == "hvc1" || src.video_codec == "hev1"));
  if (hevc_out) a.insert(a.end(), {"-tag:v", "hvc1"});
  a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-f", "mp4", output});
  return c;
}

bool nvenc_available(const stdfs::path& ffmpeg) {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [&] {
    FfmpegJob job(kNvencProbeTimeLimit);
    job.args = {"-hide_banner", "-loglevel", "error", "-nostdin",
                "-f",           "lavfi",     "-i",    "color=black:s=128x128:r=5:d=0.2",
                "-frames:v",    "3",         "-c:v",  "hevc_nvenc",
                "-f",           "null",      "-"};
    try {
      available = spawn_ffmpeg(ffmpeg, job).ok();
    } catch (const Error&) {
      available = false;
    }
  });
  return available;
}

std::optional<double> trim_progress_pct(std::string_view line, double source_secs, double speed) {
  constexpr std::string_view kKey = "out_time_us=";
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  const std::string value(text::trim(line.substr(kKey.size())));
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double us = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size() || errno != 0 || !std::isfinite(us)) return std::nullopt;
  const double pct = us / 1'000'000 / (source_secs / speed) * 100;
  return std::clamp(pct, 0.0, 100.0);
}

std::optional<std::string> trim_original_clip_name(const std::string& name) {
  constexpr std::string_view kTag = ".orig-";
  const auto ext = clip_extension(name);
  if (name.rfind(".~", 0) != 0 || !ext) return std::nullopt;
  const std::string head = name.substr(0, name.size() - ext->size() - 1);
  if (head.size() < 2 + kTag.size() + 8) return std::nullopt;
  const std::string_view hex = std::string_view(head).substr(head.size() - 8);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  if (std::string_view(head).substr(head.size() - 8 - kTag.size(), kTag.size()) != kTag) return std::nullopt;
  const std::string clip = head.substr(2, head.size() - 2 - kTag.size() - 8) + "." + *ext;
  if (!is_clip_name(clip)) return std::nullopt;
  return clip;
}

std::optional<std::string> recover_trim_original(const stdfs::path& folder, const std::string& name) {
  if (is_trim_output_name(name)) {
    // Held across the removal, so a trim starting meanwhile keeps its output.
    std::lock_guard lock(live_mu);
    if (!live_names.count(name)) ::unlink((folder / name).c_str());
    return std::nullopt;
  }
  const auto clip = trim_original_clip_name(name);
  if (!clip) return std::nullopt;
  {
    std::lock_guard lock(live_mu);
    if (live_names.count(name)) return std::nullopt;
  }
  const stdfs::path kept = folder / name, target = folder / *clip;
  struct stat original {};
  if (::lstat(kept.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) return std::nullopt;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // The same file still stands as the clip: the second name only hides it.
    if (st.st_dev == original.st_dev && st.st_ino == original.st_ino) ::unlink(kept.c_str());
    return std::nullopt;
  }
  if (errno != ENOENT) return std::nullopt;
  // The source was already trashed when the run ended: the original goes back under its name,
  // never over anything that took the name meanwhile.
  if (!put_back(kept, target)) return std::nullopt;
  return clip;
}

ClipEntry trim_clip(const stdfs::path& ffmpeg, const stdfs::path& clips_dir, const TrimReq& req) {
  const stdfs::path source(req.path);
  struct stat original {};
  if (::stat(source.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
    throw PlainError(tr("klip neexistuje", "the clip does not exist"));
  const auto info = read_mp4_info(source);
  TrimSource src;
  src.three_tracks = info && info->audio_tracks >= 3;
  if (info) src.video_codec = info->video_codec;

  if (!source.has_parent_path()) throw PlainError("bad path");
  const stdfs::path folder = source.parent_path();
  const std::string raw_stem = clip_stem(source.filename().native());
  const std::string stem = text::to_valid_utf8(raw_stem);
  const stdfs::path output = req.replace ? folder / (".~" + stem + ".trim.mp4")
                                         : unique_clip_path(folder, stem + " (" + tr("střih", "trim") + ")");

  const bool nvenc = req.precise && nvenc_available(ffmpeg);
  const TrimCommand cmd = build_trim_command(req, src, nvenc, caption_font(), output.native());

  LiveName live_output;
  if (req.replace) live_output.hold(output.filename().native());
  FfmpegJob job(trim_time_limit(cmd));
  job.args = cmd.args;
  job.cwd = cmd.cwd;
  bool reading = true;
  job.on_line = [&](std::string_view line) {
    if (!reading) return;
    if (!text::is_valid_utf8(line)) {
      reading = false;
      return;
    }
    if (const auto pct = trim_progress_pct(line, cmd.source_secs, cmd.speed)) {
      OrderedJson payload = OrderedJson::object();
      payload["path"] = req.path;
      payload["pct"] = *pct;
      emit_event("clips-trim-progress", payload);
    }
  };
  const FfmpegEnd end = spawn_ffmpeg(ffmpeg, job);
  if (end.timed_out) {
    ::unlink(output.c_str());
    throw PlainError(ffmpeg_timeout_text(job.time_limit));
  }
  struct stat out {};
  if (!end.ok() || ::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) {
    ::unlink(output.c_str());
    throw PlainError("ffmpeg: " + ffmpeg_error_text(end.err));
  }
  if (!req.replace) return read_clip_entry(clips_dir, output);

  // Replace: a second name keeps the original until the trimmed clip stands under its name, so
  // no failing step can lose it. The name is new and made exclusively (neither a link nor an
  // exclusive copy replaces what stands there), so no file beside the clip is touched.
  const std::string ext = clip_extension(source.filename().native()).value_or("mp4");
  stdfs::path backup;
  LiveName live;
  for (int attempt = 0; backup.empty(); ++attempt) {
    const stdfs::path candidate =
        folder / (".~" + raw_stem + ".orig-" + hash::uuid_v4().substr(0, 8) + "." + ext);
    live.hold(candidate.filename().native());
    if (::link(source.c_str(), candidate.c_str()) == 0) {
      backup = candidate;
    } else if (errno != EEXIST) {
      std::error_code ec;
      if (stdfs::copy_file(source, candidate, stdfs::copy_options::none, ec)) {
        backup = candidate;
      } else {
        if (ec != std::errc::file_exists) ::unlink(candidate.c_str());
        throw PlainError(tr("nelze nahradit originál", "cannot replace the original"));
      }
    } else if (attempt >= 100) {
      throw PlainError(tr("nelze nahradit originál", "cannot replace the original"));
    }
  }
  // After a failed step both clips stay visible: the original under its name (or beside it), the
  // trim under the name a new trim would have had.
  const auto keep_both = [&] {
    restore_original(backup, source, original);
    const stdfs::path visible = unique_clip_path(folder, stem + " (" + tr("střih", "trim") + ")");
    ::rename(output.c_str(), visible.c_str());
  };
  try {
    trash_file(source);
  } catch (const Error&) {
    keep_both();
    throw PlainError(tr("nelze nahradit originál", "cannot replace the original"));
  }
  if (::rename(output.c_str(), source.c_str()) != 0) {
    const int err = errno;
    keep_both();
    throw os_error(err);
  }
  ::unlink(backup.c_str());
  return read_clip_entry(clips_dir, source);
}

}  // namespace cv::clips
