// The page commands of the recorder, clip saving and the clip status.
#include "clips/gsr/devices.hpp"
#include "clips/gsr/supervisor.hpp"
#include "clips/mod/hooks.hpp"
#include "clips/mod/notify.hpp"
#include "clips/mod/state.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {

namespace {

// Builds the page's status answer. The recorder's status and buffer length are read before the
// settings lock is taken, so the fields are not one atomic snapshot. The ffmpeg and error fields
// stay JSON null unless there is something to report.
OrderedJson clips_status_json() {
  auto state = require_clips_state();
  Recorder& r = *state->recorder;
  const RecorderStatus status = clips_status_snapshot(r);
  const double buffer = recorder_buffer_stats(r);
  OrderedJson ffmpeg = nullptr;
  OrderedJson ffmpeg_error = nullptr;
  OrderedJson hotkey_error = nullptr;
  bool game_running = false;
  {
    // Held for the whole block because `path` refers into the shared settings; both ffmpeg checks
    // thus judge the same path. hotkey_mu is taken inside this lock, so code that needs both must
    // keep that order.
    std::shared_lock lock(state->settings->mutex());
    const std::string& path = state->settings->value_locked().ffmpegPath;
    if (auto found = find_ffmpeg(path)) ffmpeg = text::to_valid_utf8(found->string());
    if (auto refusal = ffmpeg_path_refusal(path)) ffmpeg_error = *refusal;
    std::lock_guard hotkey(state->hotkey_mu);
    if (state->hotkey_error) hotkey_error = *state->hotkey_error;
    game_running = state->games_running.load() != 0;
  }
  OrderedJson out;
  out["state"] = status.state;
  out["error"] = status.error ? OrderedJson(*status.error) : OrderedJson(nullptr);
  // Constant: the buffer's size is reported in seconds only.
  out["bufferBytes"] = 0;
  out["bufferSecs"] = buffer;
  out["ffmpeg"] = ffmpeg;
  out["ffmpegError"] = ffmpeg_error;
  out["hotkeyError"] = hotkey_error;
  out["gameRunning"] = game_running;
  out["platform"] = "linux";
  out["recorderMissing"] = !find_recorder().has_value();
  return out;
}

}  // namespace

// Every handler here runs on the main thread and must return quickly, so slow work goes to another
// thread.
void register_recorder_commands(CommandRegistry& registry) {
  registry.add("clips_status", RunsOn::Main,
               [](const Args&, const CommandContext&) { return clips_status_json(); });
  registry.add("clips_set_recording", RunsOn::Main, [](const Args& a, const CommandContext&) {
    const bool on = a.boolean("on");
    auto state = require_clips_state();
    // The flag changes before the stop, as in on_game_exit_clips. Switching on with `on` true only
    // stores false here and returns; nothing in this command starts the recorder.
    state->recorder->paused.exchange(!on);
    if (!on) {
      // Stopping waits up to about 3 s for the recorder; the page's thread must not.
      spawn_blocking([r = state->recorder] {
        // The captured shared pointer keeps the Recorder alive for this task. "paused" is set once
        // the stop has returned, so the page may still see the earlier status after the command
        // has answered.
        stop_recorder(*r);
        set_clips_status(*r, "paused", std::nullopt);
      });
    }
    return OrderedJson(nullptr);
  });
  registry.add("clips_log", RunsOn::Main, [](const Args&, const CommandContext&) {
    auto state = require_clips_state();
    return OrderedJson(recorder_log_lines(*state->recorder));
  });
  registry.add("clips_save", RunsOn::Main, [](const Args&, const CommandContext&) {
    // False keeps a refusal to a page toast, with no desktop notification. The answer is null
    // whether the save starts, is refused or is dropped as too soon.
    request_clip_save(false);
    return OrderedJson(nullptr);
  });
  // Hides nothing; it only answers null.
  registry.add("clips_overlay_hide", RunsOn::Main,
               [](const Args&, const CommandContext&) { return OrderedJson(nullptr); });
  registry.add("clips_test_notification", RunsOn::Main, [](const Args&, const CommandContext&) {
    auto state = require_clips_state();
    const ClipsSettings s = state->settings->get();
    // Shown whatever the overlay setting says, while the sound below follows its own setting.
    show_clip_notification(
        {"saved", tr("Klip uložen", "Clip saved"),
         tr("Takhle vypadá notifikace ve hře", "This is how the in-game notification looks")});
    if (s.sound) play_completion_sound();
    return OrderedJson(nullptr);
  });
}

}  // namespace cv::clips
