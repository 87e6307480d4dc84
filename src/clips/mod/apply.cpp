#include "clips/mod/apply.hpp"

#include "clips/gsr/control.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace cv::clips {

namespace {

// Keys the recorder's command line is built from; a change restarts it. The clips folder is one of
// them: the recorder writes its replays below it, and a save looks for them in the new folder.
bool recorder_keys_differ(const ClipsSettings& a, const ClipsSettings& b) {
  return a.fps != b.fps || a.quality != b.quality || a.monitor != b.monitor || a.drawMouse != b.drawMouse ||
         a.gameAudio != b.gameAudio || a.gameDevice != b.gameDevice || a.mic != b.mic ||
         a.micDevice != b.micDevice || a.audioOffsetMs != b.audioOffsetMs || a.ffmpegPath != b.ffmpegPath ||
         a.clipsDir != b.clipsDir;
}

}  // namespace

std::optional<std::string> apply_clips_settings(ClipsState& state, const ClipsSettings& s) {
  const ClipsSettings prev = state.settings->get();
  try {
    save_clips_settings(s);
  } catch (const Error& e) {
    throw PlainError(e.text());
  }
  state.settings->set(s);
  Recorder& rec = *state.recorder;

  if (s.clipsDir != prev.clipsDir) {
    try {
      fs::create_dirs(s.clipsDir);
    } catch (const std::exception&) {
    }
    if (state.allow_scope) {
      try {
        state.allow_scope(s.clipsDir);
      } catch (const std::exception&) {
      }
    }
  }

  bool stopped = false;
  // `!=` on floats: a NaN on either side counts as a change.
  if (s.bufferSecs != prev.bufferSecs || !(s.postSecs == prev.postSecs)) {
    stop_recorder(rec);
    stopped = true;
  }
  if (s.enabled != prev.enabled) {
    const bool pause = !s.enabled || state.games_running.load() == 0;
    rec.paused.exchange(pause);
    if (pause) {
      stop_recorder(rec);
      set_clips_status(rec, "paused", std::nullopt);
    }
  } else if (!stopped && recorder_keys_differ(s, prev)) {
    stop_recorder(rec);
  }

  if (s.hotkey != prev.hotkey) return register_clips_hotkey(s.hotkey);
  return std::nullopt;
}

}  // namespace cv::clips
