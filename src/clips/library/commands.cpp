// The clip library's page commands.
#include "core/commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "clips/library/library.hpp"
#include "clips/library/own_message.hpp"
#include "clips/library/strip.hpp"
#include "clips/library/thumbs.hpp"
#include "clips/library/trim.hpp"
#include "clips/mod/state.hpp"
#include "clips/settings/settings.hpp"
#include "core/task.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

namespace {

OrderedJson list_cmd(const Args&, const CommandContext&) {
  const auto state = require_clips_state();
  OrderedJson out = OrderedJson::array();
  for (const auto& e : list_clips(*state)) out.push_back(clip_entry_to_json(e));
  return out;
}

// The trash call gets the path that check_clip_path returned, not the raw argument. A throw from
// the check leaves the file untouched.
OrderedJson delete_cmd(const Args& a, const CommandContext&) {
  const auto state = require_clips_state();
  const std::string path = check_clip_path(*state, a.text("path"));
  own_message([&] { trash_file(path); });
  return nullptr;
}

// Only the stem changes; folder and extension stay. Renaming "Game/old.mp4" to "new" gives
// "Game/new.mp4", and "mp4" is used when clip_extension finds no extension.
OrderedJson rename_cmd(const Args& a, const CommandContext&) {
  const auto state = require_clips_state();
  const stdfs::path path = check_clip_path(*state, a.text("path"));
  const auto clean = clean_clip_name(a.text("name"));
  if (!clean) throw PlainError(tr("neplatný název", "invalid name"));
  const std::string ext = clip_extension(path.filename().native()).value_or("mp4");
  const stdfs::path target = path.parent_path() / (*clean + "." + ext);
  // An unchanged name skips both the check and the rename. Otherwise lstat would find the clip
  // itself and refuse the request as a name already in use.
  if (target != path) {
    struct stat st {};
    // lstat: a dangling link at the name is something there too, and renaming over it would lose it.
    if (::lstat(target.c_str(), &st) == 0)
      throw PlainError(tr("soubor s tímto názvem už existuje", "a file with this name already exists"));
    if (::rename(path.c_str(), target.c_str()) != 0) throw PlainError(os_error_text(errno));
  }
  // The entry is read again from the new path, because the game is derived from the file name: a
  // new name without a time stamp at its end takes the game from the sub-folder instead.
  return own_message([&] { return clip_entry_to_json(read_clip_entry(clips_dir(*state), target)); });
}

// Opens the folder that holds the clip, not the clip itself.
OrderedJson reveal_cmd(const Args& a, const CommandContext&) {
  const auto state = require_clips_state();
  const stdfs::path path = check_clip_path(*state, a.text("path"));
  open_with_opener(path.has_parent_path() ? path.parent_path() : path);
  return nullptr;
}

OrderedJson open_dir_cmd(const Args&, const CommandContext&) {
  const auto state = require_clips_state();
  const stdfs::path dir = clips_dir(*state);
  std::error_code ec;
  // Creates the folder first, since it may not exist before the first save. A failure is dropped
  // and the opener is called regardless.
  stdfs::create_directories(dir, ec);
  open_with_opener(dir);
  return nullptr;
}

// The request is parsed, the path checked and ffmpeg located before any work starts, so a bad
// request or a missing program fails without touching a file.
OrderedJson trim_cmd(const Args& a, const CommandContext&) {
  const TrimReq req = trim_req_from_json(a.record("req", trim_req_refuse_repeated_key), a.command());
  const auto state = require_clips_state();
  check_clip_path(*state, req.path);
  const stdfs::path ffmpeg = require_ffmpeg(state->settings->get().ffmpegPath);
  const stdfs::path dir = clips_dir(*state);
  // The trim runs as a blocking job that this task waits for, so the lambdas can capture the
  // locals by reference.
  const ClipEntry entry =
      own_message([&] { return run_blocking_and_wait([&] { return trim_clip(ffmpeg, dir, req); }); });
  // Queued only after the trim has returned, since the new clip has to exist before a thumbnail
  // can be made from it.
  queue_missing_thumbnails(*state, dir, {entry});
  return clip_entry_to_json(entry);
}

OrderedJson strip_cmd(const Args& a, const CommandContext&) {
  const std::string path = a.text("path");
  const auto state = require_clips_state();
  check_clip_path(*state, path);
  const stdfs::path ffmpeg = require_ffmpeg(state->settings->get().ffmpegPath);
  const stdfs::path dir = clips_dir(*state);
  const stdfs::path strip = own_message(
      [&] { return run_blocking_and_wait([&] { return make_thumbnail_strip(ffmpeg, dir, path); }); });
  // The path goes back as JSON text, which must be valid UTF-8, while a file name on Linux may
  // hold any bytes.
  return text::to_valid_utf8(strip.native());
}

}  // namespace

// The two commands that hand a folder to the opener run on the main thread; the other five read,
// change or convert files and run as tasks.
void register_library_commands(CommandRegistry& r) {
  // File work and probes stay off the window's thread, however large the library.
  r.add("clips_list", RunsOn::Task, list_cmd);
  r.add("clips_delete", RunsOn::Task, delete_cmd);
  r.add("clips_rename", RunsOn::Task, rename_cmd);
  r.add("clips_reveal", RunsOn::Main, reveal_cmd);
  r.add("clips_open_dir", RunsOn::Main, open_dir_cmd);
  r.add("clips_trim", RunsOn::Task, trim_cmd);
  r.add("clips_strip", RunsOn::Task, strip_cmd);
}

}  // namespace cv::clips
