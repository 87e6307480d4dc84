#include "clips/mod/commands.hpp"

#include <fmt/format.h>

#include "clips/feed/publish.hpp"
#include "clips/gsr/control.hpp"
#include "clips/gsr/devices.hpp"
#include "clips/library/library.hpp"
#include "clips/mod/apply.hpp"
#include "clips/mod/state.hpp"
#include "clips/settings/settings.hpp"
#include "core/commands.hpp"
#include "core/task.hpp"
#include "core/user_paths.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {

namespace {

// The clips folder is served to the page and its clips renamed and deleted there, so the page may
// only move it to a folder the user picked in the folder dialog, or back to the default. Anything
// else keeps the stored folder; the answer says why.
std::optional<std::string> keep_unchosen_clips_dir(ClipsSettings& s, const std::string& stored) {
  if (s.clipsDir == stored || is_user_path(PickPurpose::ClipsFolder, s.clipsDir) ||
      s.clipsDir == default_clips_dir().string())
    return std::nullopt;
  const std::string asked = text::to_valid_utf8(s.clipsDir);
  s.clipsDir = stored;
  return tr(fmt::format("Složka s klipy se nezměnila: {} nebyla vybrána v dialogu", asked),
            fmt::format("The clips folder was not changed: {} was not chosen in the folder dialog", asked));
}

// A new hotkey that would take a typing key from every program keeps the stored one; the answer
// says why. An unchanged hotkey is left alone, as the shortcut service is.
std::optional<std::string> keep_typing_hotkey(ClipsSettings& s, const std::string& stored) {
  if (s.hotkey == stored) return std::nullopt;
  auto refused = typing_hotkey_error(s.hotkey);
  if (!refused) return std::nullopt;
  log::warn(kClipsTarget, "{}", *refused);
  s.hotkey = stored;
  return refused;
}

OrderedJson get_settings_cmd(const Args&, const CommandContext&) {
  return clips_settings_to_json(require_clips_state()->settings->get());
}

OrderedJson set_settings_cmd(const Args& a, const CommandContext&) {
  ClipsSettings s;
  try {
    s = clips_settings_from_json(a.record("s", clips_settings_refuse_repeated_key));
  } catch (const Error& e) {
    throw ArgError("s", a.command(), e.text());
  }
  normalize_clips_settings(s);
  const auto state = require_clips_state();
  const auto kept_dir = keep_unchosen_clips_dir(s, state->settings->get().clipsDir);
  const auto kept_hotkey = keep_typing_hotkey(s, state->settings->get().hotkey);
  // Saving and stopping the recorder can take seconds: never on the window's thread.
  auto hotkey_error = run_blocking_and_wait([&] { return apply_clips_settings(*state, s); });
  try {
    remember_chosen_ffmpeg(s.ffmpegPath);
  } catch (const std::exception& e) {
    log::warn(kClipsTarget, "the chosen ffmpeg is not remembered for the next start: {}", e.what());
  }
  if (kept_hotkey) hotkey_error = kept_hotkey;
  if (kept_dir && hotkey_error) throw PlainError(*kept_dir + "; " + *hotkey_error);
  if (kept_dir || hotkey_error) throw PlainError(kept_dir ? *kept_dir : *hotkey_error);
  return clips_settings_to_json(s);
}

OrderedJson detect_ffmpeg_cmd(const Args& a, const CommandContext&) {
  const auto found = find_ffmpeg(a.text("path"));
  if (!found) return nullptr;
  return text::to_valid_utf8(found->string());
}

OrderedJson monitors_cmd(const Args&, const CommandContext&) {
  // The recorder lists its targets while the command waits: off the window's thread.
  return capture_targets_to_json(run_blocking_and_wait([] { return list_capture_options(); }));
}

OrderedJson devices_cmd(const Args&, const CommandContext&) {
  return audio_devices_to_json(run_blocking_and_wait([] { return list_audio_devices(); }));
}

}  // namespace

void register_commands(CommandRegistry& r) {
  r.add("clips_get_settings", RunsOn::Main, get_settings_cmd);
  r.add("clips_set_settings", RunsOn::Task, set_settings_cmd);
  r.add("clips_detect_ffmpeg", RunsOn::Main, detect_ffmpeg_cmd);
  r.add("clips_monitors", RunsOn::Task, monitors_cmd);
  r.add("clips_devices", RunsOn::Task, devices_cmd);
  register_library_commands(r);
  register_feed_commands(r);
}

}  // namespace cv::clips
