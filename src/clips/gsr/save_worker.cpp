/*
 * Carries one replay save through on the calling thread: an optional wait, the signal to the
 * recorder, a poll for the finished file, the move into the clips folder and the announcements.
 * The signal step empties the queue of printed paths that the poll then drains, so a path left
 * from an earlier save is not taken for this one. An exception in any step up to reading the new
 * clip's entry goes to one handler, which reports it and ends the save without announcing a clip.
 */
#include "clips/gsr/save_worker.hpp"

#include <signal.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "clips/gsr/replay_file.hpp"
#include "clips/gsr/supervisor.hpp"
#include "clips/library/library.hpp"
#include "clips/library/thumbs.hpp"
#include "clips/mod/notify.hpp"
#include "clips/mod/state.hpp"
#include "core/events.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv::clips {
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The result is 19 characters, "YYYY-MM-DD HH-MM-SS" in local time. read_clip_entry looks for
// exactly this form at the end of a file name to recover the game, so the two must change
// together.
std::string local_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &tm);
  return buf;
}

// Signals the running recorder to write its buffer; throws when none runs.
void signal_save(Recorder& r) {
  // Held until the signal is sent, so stop_recorder or the supervisor cannot empty the slot
  // between the check and the signal.
  std::lock_guard lock(r.process_mu);
  if (!r.process) throw Error(tr("nahrávání neběží", "recording is not running"));
  {
    std::lock_guard paths(r.paths_mu);
    r.reported_paths.clear();
  }
  signal_recorder(*r.process, SIGUSR1);
}

std::optional<std::string> next_reported_path(Recorder& r) {
  std::lock_guard lock(r.paths_mu);
  if (r.reported_paths.empty()) return std::nullopt;
  std::string p = std::move(r.reported_paths.front());
  r.reported_paths.pop_front();
  return p;
}

// Polls up to 150 times, 100 ms apart, so it gives up after about 15 s. Each round prefers a path
// the recorder printed and falls back to scanning the folder.
stdfs::path wait_for_replay(Recorder& r, const stdfs::path& replay,
                            std::chrono::system_clock::time_point since) {
  for (int attempt = 0; attempt < 150; ++attempt) {
    sleep_for(100ms);
    if (auto printed = next_reported_path(r)) {
      if (auto accepted = accept_reported_path(replay, *printed)) return *accepted;
      log::warn(kClipsTarget, "clips: ignoring the replay path {}, which is not a file in {}", *printed,
                replay.string());
    }
    if (auto found = newest_replay_file(since, replay)) {
      sleep_for(400ms);  // lets the recorder finish writing it
      return *found;
    }
  }
  throw Error(tr("gpu-screen-recorder replay neuložil", "gpu-screen-recorder didn't write the replay"));
}

// Moves `from` to a free name in `folder`; across file systems it copies and removes the source.
stdfs::path move_into(const stdfs::path& from, const stdfs::path& folder, const std::string& stem) {
  for (;;) {
    // The free name is only a guess until the rename succeeds: when another file takes it first,
    // the rename returns false and the loop picks the next name.
    const stdfs::path dest = unique_clip_path(folder, stem);
    try {
      if (fs::rename_no_replace(from, dest)) return dest;
      continue;  // the name was taken meanwhile
    } catch (const Error&) {
    }
    try {
      stdfs::copy_file(from, dest);
    } catch (...) {
      throw current_error();
    }
    std::error_code ec;
    // The clip is already complete at `dest`, so a failed removal only leaves the source behind
    // and the save still succeeds.
    stdfs::remove(from, ec);
    return dest;
  }
}

void fail(const ClipsSettings& s, const std::string& text) {
  log::warn(kClipsTarget, "clips: saving failed: {}", text);
  if (s.overlay) show_clip_notification({"error", tr("Uložení selhalo", "Saving failed"), text});
  emit_clips_toast(
      "error",
      fmt::format(fmt::runtime(tr("Uložení klipu selhalo: {}", "Saving the clip failed: {}")), text));
}

}  // namespace

void save_replay_worker(std::shared_ptr<Recorder> r, ClipsSettings s, std::string label) {
  if (s.postSecs > 0) sleep_for(std::chrono::milliseconds(std::lround(double(s.postSecs) * 1000)));
  // Taken after the wait and before the signal: the folder scan accepts only files modified from
  // here on, which keeps older replays out.
  const auto since = wall_now();
  ClipEntry entry;
  try {
    signal_save(*r);
    const stdfs::path file = wait_for_replay(*r, replay_dir(s), since);
    const stdfs::path folder = s.gameFolders ? stdfs::path(s.clipsDir) / label : stdfs::path(s.clipsDir);
    fs::create_dirs(folder);
    const stdfs::path dest = move_into(file, folder, label + " " + local_stamp());
    entry = read_clip_entry(s.clipsDir, dest);
  } catch (...) {
    fail(s, current_error().text());
    return;
  }
  if (s.sound) play_completion_sound();
  if (s.overlay) {
    // The size is divided by 1024 * 1024, so 52428800 bytes show as "50 MB".
    show_clip_notification({"saved", tr("Klip uložen", "Clip saved"),
                            fmt::format("{} · {:.0f} s · {:.0f} MB", entry.game, entry.duration,
                                        static_cast<double>(entry.size) / 1048576.0)});
  }
  log::info(kClipsTarget, "clips: saved {} ({:.1f} s, {} B)", entry.path, entry.duration, entry.size);
  if (auto state = clips_state()) queue_missing_thumbnails(*state, s.clipsDir, {entry});
  emit_event("clips-saved", clip_entry_to_json(entry));
}

}  // namespace cv::clips
