/*
 * Reads, repairs and writes the clip settings record, and decides which ffmpeg program may be run.
 * At start-up the record comes from the first source that parses, passes through
 * normalize_clips_settings and is written back before the caller gets it. Parsing checks types and
 * integer widths but not sensible ranges, so a freshly parsed record may still hold values that
 * normalisation would change. The ffmpeg lookups share is_ffmpeg_program as their gate for a set
 * path; it consults the record file that remember_chosen_ffmpeg writes. The one global variable
 * besides its mutex is the test override of the executable's folder.
 */
#include "clips/settings/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "core/user_paths.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The value of one user-dirs.dirs line's XDG_VIDEOS_DIR entry, resolved against `home`, or
// nothing when the line holds no usable entry.
std::optional<stdfs::path> videos_entry(std::string_view line, const stdfs::path& home) {
  line = text::trim(line);
  constexpr std::string_view key = "XDG_VIDEOS_DIR=";
  if (!text::starts_with(line, key)) return std::nullopt;
  std::string_view v = line.substr(key.size());
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  // The last quote on the line closes the value and anything after it is ignored. If that is the
  // opening quote itself, at index 0, the value is unterminated and the line is refused.
  const size_t close = v.rfind('"');
  if (close == 0) return std::nullopt;
  v = v.substr(1, close - 1);
  std::string value;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash makes the next character literal, so \" yields a plain quote. A lone backslash
    // at the very end has nothing to escape and is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    value.push_back(v[i]);
  }
  // Only $HOME as a whole path component counts: "$HOME/Videos" leaves "/Videos", while
  // "$HOMEWORK" leaves "WORK" and is refused. relative_path() drops the leading slash, because
  // joining an absolute path would discard `home`.
  if (text::starts_with(value, "$HOME")) {
    const std::string rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return (home / stdfs::path(rest).relative_path()).lexically_normal();
  }
  if (!value.empty() && value.front() == '/') return stdfs::path(value).lexically_normal();
  return std::nullopt;
}

std::optional<stdfs::path> videos_dir(const stdfs::path& home) {
  stdfs::path base;
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so the lookup does not depend on the
  // working folder.
  if (auto v = paths::env("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/')
    base = *v;
  else
    base = home / ".config";
  std::string body;
  try {
    body = fs::read_file(base / "user-dirs.dirs");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::optional<stdfs::path> found;
  size_t start = 0;
  // The last line needs no newline: `end` becomes body.size() and the next `start` lies one past
  // it, which ends the loop. An empty body costs one pass over an empty line.
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    // A later usable entry replaces an earlier one, but an unusable line leaves the earlier result
    // in place.
    if (auto p = videos_entry(std::string_view(body).substr(start, end - start), home)) found = p;
    start = end + 1;
  }
  // An entry naming the home folder itself means the user has no videos folder.
  auto strip = [](const stdfs::path& p) {
    // lexically_normal() keeps a trailing slash, so the entry "$HOME" with home "/home/u" arrives
    // here as "/home/u/". Stripping makes it equal to "/home/u"; the size test in the loop keeps
    // the root "/" whole.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  if (found && strip(*found) == strip(home)) return std::nullopt;
  return found;
}

// Shortest decimal text of the 32-bit value, as a double that prints the same way.
double float_for_json(float f) { return std::strtod(fmt::format("{}", f).c_str(), nullptr); }

float read_float(const Json& v, const char* key) {
  if (!v.is_number()) throw Error(fmt::format("invalid type for `{}`: expected a number", key));
  const double d = v.get<double>();
  // Casting a double outside float's range is undefined behaviour, so such values become
  // infinities first. A postSecs of 1e39 is read as infinity, and normalisation then brings it
  // down to 10.
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Both range failures drop out of the if chain to the last throw. For uint32_t, 4294967296 is
// above the maximum in the unsigned branch and -1 is below the minimum of 0 in the signed one.
template <class T>
T read_int(const Json& v, const char* key) {
  // The unsigned case is tested first so that numbers above the int64_t maximum are compared at
  // their true value instead of being converted to a signed type.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= uint64_t(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= int64_t(std::numeric_limits<T>::min()) && i <= int64_t(std::numeric_limits<T>::max()))
      return static_cast<T>(i);
  } else {
    throw Error(fmt::format("invalid type for `{}`: expected an integer", key));
  }
  throw Error(fmt::format("invalid value for `{}`: out of range", key));
}

std::string read_text(const Json& v, const char* key) {
  if (!v.is_string()) throw Error(fmt::format("invalid type for `{}`: expected a string", key));
  return v.get<std::string>();
}

bool read_bool(const Json& v, const char* key) {
  if (!v.is_boolean()) throw Error(fmt::format("invalid type for `{}`: expected a boolean", key));
  return v.get<bool>();
}

// Guards g_exe_dir_override, which exe_dir copies out under the lock.
std::mutex g_exe_mu;
std::optional<stdfs::path> g_exe_dir_override;

stdfs::path exe_dir() {
  {
    std::lock_guard lock(g_exe_mu);
    if (g_exe_dir_override) return *g_exe_dir_override;
  }
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, which find_ffmpeg takes as having no folder to look
  // in.
  return ec ? stdfs::path() : exe.parent_path();
}

// stat follows symbolic links, so a link to a regular file counts; a missing file or a folder does
// not. Execute permission is not looked at here, unlike in is_executable_file.
bool names_regular_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Passing nothing removes the override, and exe_dir goes back to reading the process's own link.
void set_executable_dir_for_tests(std::optional<stdfs::path> dir) {
  std::lock_guard lock(g_exe_mu);
  g_exe_dir_override = std::move(dir);
}

stdfs::path clips_settings_path() { return paths::config_dir() / "clips.json"; }

stdfs::path legacy_clips_settings_path() { return paths::config_base() / "CorvaneClips" / "settings.json"; }

stdfs::path default_clips_dir() {
  const auto home = paths::home_dir();
  stdfs::path base;
  if (home) {
    if (auto v = videos_dir(*home))
      base = *v;
    else
      base = *home;
  }
  return base / "Corvane Clips";
}

ClipsSettings default_clips_settings() {
  ClipsSettings s;
  s.clipsDir = default_clips_dir().string();
  return s;
}

// Running this on an already normalised record changes nothing. Numbers with a range go to the
// nearest bound (bufferSecs 5 becomes 10, 900 becomes 600), while fps and quality accept a fixed
// set and fall back to their default, so fps 144 becomes 60, not 120.
void normalize_clips_settings(ClipsSettings& s) {
  s.bufferSecs = std::min<uint32_t>(std::max<uint32_t>(s.bufferSecs, 10), 600);
  // NaN needs its own test because its comparisons are false: std::max and std::min would both
  // hand it back unchanged. The same holds for micVolume below.
  s.postSecs = std::isnan(s.postSecs) ? 0.0f : std::min(std::max(s.postSecs, 0.0f), 10.0f);
  if (s.fps != 30 && s.fps != 60 && s.fps != 120) s.fps = 60;
  if (s.quality != "high" && s.quality != "balanced" && s.quality != "small") s.quality = "balanced";
  s.micVolume = std::isnan(s.micVolume) ? 0.0f : std::min(std::max(s.micVolume, 0.0f), 3.0f);
  s.audioOffsetMs = std::min(std::max(s.audioOffsetMs, -1000), 1000);
  if (blank(s.hotkey)) s.hotkey = "F8";
  if (blank(s.clipsDir)) s.clipsDir = default_clips_dir().string();
}

ClipsSettings clips_settings_from_json(const Json& doc) {
  if (!doc.is_object()) throw Error("invalid type: expected struct ClipsSettings");
  ClipsSettings s;
  // Tracks whether the key was present, not whether it held text: a given but blank clipsDir stays
  // blank here and is filled by normalisation. The default folder is looked up only when the key
  // is missing, as that lookup reads the user's files.
  bool have_dir = false;
  for (const auto& [key, v] : doc.items()) {
    const char* k = key.c_str();
    if (key == "clipsDir") {
      s.clipsDir = read_text(v, k);
      have_dir = true;
    } else if (key == "hotkey") {
      s.hotkey = read_text(v, k);
    } else if (key == "bufferSecs") {
      s.bufferSecs = read_int<uint32_t>(v, k);
    } else if (key == "postSecs") {
      s.postSecs = read_float(v, k);
    } else if (key == "fps") {
      s.fps = read_int<uint32_t>(v, k);
    } else if (key == "quality") {
      s.quality = read_text(v, k);
    } else if (key == "monitor") {
      s.monitor = read_int<uint32_t>(v, k);
    } else if (key == "drawMouse") {
      s.drawMouse = read_bool(v, k);
    } else if (key == "gameAudio") {
      s.gameAudio = read_bool(v, k);
    } else if (key == "gameDevice") {
      s.gameDevice = read_text(v, k);
    } else if (key == "mic") {
      s.mic = read_bool(v, k);
    } else if (key == "micDevice") {
      s.micDevice = read_text(v, k);
    } else if (key == "micVolume") {
      s.micVolume = read_float(v, k);
    } else if (key == "audioOffsetMs") {
      s.audioOffsetMs = read_int<int32_t>(v, k);
    } else if (key == "overlay") {
      s.overlay = read_bool(v, k);
    } else if (key == "sound") {
      s.sound = read_bool(v, k);
    } else if (key == "gameFolders") {
      s.gameFolders = read_bool(v, k);
    } else if (key == "ffmpegPath") {
      s.ffmpegPath = read_text(v, k);
    } else if (key == "enabled") {
      s.enabled = read_bool(v, k);
    }
  }
  if (!have_dir) s.clipsDir = default_clips_dir().string();
  return s;
}

// Depth 1 is the record object itself; a repeat nested deeper, inside the value of an ignored key,
// does not reject the document.
bool clips_settings_refuse_repeated_key(int depth, std::string_view) { return depth == 1; }

ClipsSettings clips_settings_from_text(std::string_view text) {
  ParseOptions options;
  options.duplicate_error_if = clips_settings_refuse_repeated_key;
  return clips_settings_from_json(parse_json(text, options));
}

// The key names must match those in clips_settings_from_json. A name changed on one side only
// would be skipped as unknown at the next load, and the setting would quietly return to its
// default.
OrderedJson clips_settings_to_json(const ClipsSettings& s) {
  OrderedJson j = OrderedJson::object();
  j["clipsDir"] = s.clipsDir;
  j["hotkey"] = s.hotkey;
  j["bufferSecs"] = s.bufferSecs;
  // Widening the float directly would turn 0.1f into 0.10000000149011612; going through its
  // shortest text stores 0.1.
  j["postSecs"] = float_for_json(s.postSecs);
  j["fps"] = s.fps;
  j["quality"] = s.quality;
  j["monitor"] = s.monitor;
  j["drawMouse"] = s.drawMouse;
  j["gameAudio"] = s.gameAudio;
  j["gameDevice"] = s.gameDevice;
  j["mic"] = s.mic;
  j["micDevice"] = s.micDevice;
  j["micVolume"] = float_for_json(s.micVolume);
  j["audioOffsetMs"] = s.audioOffsetMs;
  j["overlay"] = s.overlay;
  j["sound"] = s.sound;
  j["gameFolders"] = s.gameFolders;
  j["ffmpegPath"] = s.ffmpegPath;
  j["enabled"] = s.enabled;
  return j;
}

// Missing and rejected files give the same empty answer, so a caller that must tell them apart has
// to check for the file itself. The record is returned as parsed, not normalised.
std::optional<ClipsSettings> load_clips_settings(const stdfs::path& path) {
  try {
    const std::string body = fs::read_file(path);
    if (!text::is_valid_utf8(body)) return std::nullopt;
    return clips_settings_from_text(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void save_clips_settings_to(const stdfs::path& path, const ClipsSettings& s) {
  // A new file of its own, synced and renamed over the old one: a crash leaves the old file or the
  // new one, and no other name beside it is ever opened or replaced.
  fs::write_file_atomic(path, dump_pretty(clips_settings_to_json(s)));
}

void save_clips_settings(const ClipsSettings& s) { save_clips_settings_to(clips_settings_path(), s); }

ClipsSettings load_clips_settings_at_startup(const std::function<void(const stdfs::path&)>& allow_scope) {
  const stdfs::path path = clips_settings_path();
  std::optional<ClipsSettings> s = load_clips_settings(path);
  if (!s) {
    // The file is about to be rewritten with other values: keep what could not be read.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling clips.json link also counts as present.
    // On a first start there is nothing to set aside.
    if (stdfs::exists(stdfs::symlink_status(path, ec)))
      fs::set_aside_corrupt(path, "clip settings could not be read");
    s = load_clips_settings(legacy_clips_settings_path());
  }
  if (!s) s = default_clips_settings();
  // Runs whichever source supplied the record, so the values written back and returned are in
  // range.
  normalize_clips_settings(*s);
  // Failing to write the file, create the folder or widen the scope does not stop the start-up:
  // the settings still apply to this run.
  try {
    save_clips_settings_to(path, *s);
  } catch (const std::exception&) {
  }
  try {
    fs::create_dirs(s->clipsDir);
  } catch (const std::exception&) {
  }
  if (allow_scope) {
    try {
      allow_scope(s->clipsDir);
    } catch (const std::exception&) {
    }
  }
  return *s;
}

std::optional<stdfs::path> find_on_path(std::string_view name) {
  const auto path = paths::env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const size_t colon = rest.find(':');
    // Without a further colon the count is npos and the entry is the whole remainder. "/a::/b" is
    // taken as "/a", an empty entry that is skipped, and "/b".
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      const stdfs::path candidate = stdfs::path(entry) / name;
      if (names_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
}

namespace {

// The mode bits tell whether anyone may execute the file; access then asks whether this process's
// real user may.
bool is_executable_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

stdfs::path chosen_ffmpeg_record_path() { return paths::config_dir() / "clips-ffmpeg-chosen"; }

namespace {

// The program last chosen in the ffmpeg file dialog, as remembered across starts.
std::optional<stdfs::path> remembered_ffmpeg() {
  std::error_code ec;
  // Tested before reading so that a missing record is an ordinary answer, and a folder or pipe
  // under that name is not opened.
  if (!stdfs::is_regular_file(chosen_ffmpeg_record_path(), ec)) return std::nullopt;
  try {
    const std::string text = fs::read_file(chosen_ffmpeg_record_path());
    if (text.empty() || text.size() > 4096) return std::nullopt;
    // Normalised because both callers compare it with a normalised path; "/opt/x/../ff" and
    // "/opt/ff" must be equal there.
    return stdfs::path(text).lexically_normal();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void remember_chosen_ffmpeg(std::string_view ffmpeg_path) {
  if (blank(ffmpeg_path)) return;
  const stdfs::path candidate = stdfs::path(std::string(text::trim(ffmpeg_path))).lexically_normal();
  // A file named "ffmpeg" needs no record, since is_ffmpeg_program accepts it by name. The last
  // test avoids rewriting an unchanged record. There is one record, so a new pick replaces the
  // previous one.
  if (candidate.filename() == "ffmpeg" || !is_executable_file(candidate) ||
      !is_user_path(PickPurpose::Ffmpeg, candidate.string()) || remembered_ffmpeg() == candidate)
    return;
  fs::write_file_atomic(chosen_ffmpeg_record_path(), candidate.string());
}

bool is_ffmpeg_program(const stdfs::path& p) {
  // The page sets the path, and whatever it names is run: an ffmpeg by its name, or the program the
  // user chose in the ffmpeg file dialog (in this run, or remembered from an earlier one), which a
  // page script cannot answer.
  if (!is_executable_file(p)) return false;
  // An absent record is an empty optional, which compares unequal to any path and so admits
  // nothing.
  return p.filename() == "ffmpeg" || is_user_path(PickPurpose::Ffmpeg, p.string()) ||
         remembered_ffmpeg() == p.lexically_normal();
}

std::optional<stdfs::path> find_ffmpeg(std::string_view ffmpeg_path) {
  if (!blank(ffmpeg_path)) {
    const stdfs::path candidate(std::string(text::trim(ffmpeg_path)));
    if (is_ffmpeg_program(candidate)) return candidate;
    // A set path that is not accepted ends the search. Falling through would run a different
    // ffmpeg from the one in the settings without telling the user.
    return std::nullopt;
  }
  const stdfs::path dir = exe_dir();
  if (!dir.empty() && names_regular_file(dir / "ffmpeg")) return dir / "ffmpeg";
  return find_on_path("ffmpeg");
}

std::optional<std::string> ffmpeg_path_refusal(std::string_view ffmpeg_path) {
  if (blank(ffmpeg_path)) return std::nullopt;
  const stdfs::path candidate(std::string(text::trim(ffmpeg_path)));
  // An empty answer covers two opposite cases, a path that is no executable file and one that is
  // accepted, so it must not be read as permission to run the path.
  if (!is_executable_file(candidate) || is_ffmpeg_program(candidate)) return std::nullopt;
  // File names may hold arbitrary bytes, while the message has to be valid text.
  const std::string shown = text::to_valid_utf8(candidate.native());
  return tr(fmt::format("ffmpeg {} nebyl vybrán v dialogu pro ffmpeg: vyber ho znovu "
                        "v nastavení Clips (ffmpeg, Vybrat)",
                        shown),
            fmt::format("The ffmpeg {} was not chosen in the ffmpeg file dialog: "
                        "choose it again in the clip settings (ffmpeg, Browse)",
                        shown));
}

stdfs::path require_ffmpeg(std::string_view ffmpeg_path) {
  if (auto found = find_ffmpeg(ffmpeg_path)) return *found;
  // The order picks the most specific message. An executable that was not chosen gets the refusal,
  // a regular file without execute permission gets "is not an ffmpeg program", and a missing file
  // or a blank setting ends at "ffmpeg not found".
  if (auto refusal = ffmpeg_path_refusal(ffmpeg_path)) throw PlainError(*refusal);
  const stdfs::path candidate(std::string(text::trim(ffmpeg_path)));
  if (!blank(ffmpeg_path) && names_regular_file(candidate)) {
    const std::string shown = text::to_valid_utf8(candidate.native());
    throw PlainError(tr(fmt::format("Cesta k ffmpeg {} nevede na program ffmpeg", shown),
                        fmt::format("The ffmpeg path {} is not an ffmpeg program", shown)));
  }
  throw PlainError(tr("ffmpeg nenalezen", "ffmpeg not found"));
}

}  // namespace cv::clips
