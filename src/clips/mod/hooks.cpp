#include "clips/mod/hooks.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "clips/gsr/replay_file.hpp"
#include "clips/gsr/save_worker.hpp"
#include "clips/gsr/supervisor.hpp"
#include "clips/library/library.hpp"
#include "clips/library/thumbs.hpp"
#include "clips/mod/notify.hpp"
#include "clips/mod/state.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "logger/log.hpp"
#include "platform/accelerator.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"

namespace cv::clips {
using namespace std::chrono_literals;

namespace {

constexpr auto kSaveDebounce = 1200ms;

std::atomic<shell::App*> g_app{nullptr};
std::atomic<std::thread::id> g_main_thread{};

std::mutex g_game_mu;
std::string g_game;  // name of the game started last while any runs

void stop_at_process_exit() { stop_recorder_on_exit(); }

// SIGTERM (a session ending, kill), SIGINT and SIGHUP end the launcher through its own exit, whose
// run event stops the recorder; otherwise the recorder would outlive the launcher. The log says so:
// an end asked from outside otherwise looks like one the launcher came to by itself.
gboolean on_end_signal(gpointer sig) {
  const char* name = ::sigabbrev_np(GPOINTER_TO_INT(sig));
  log::info("corvane_client_lib", "ending on SIG{}", name ? name : "?");
  shell::App* app = g_app.load();
  if (!app || !app->exit(0)) {
    stop_recorder_on_exit();
    std::_Exit(0);
  }
  return G_SOURCE_CONTINUE;
}

std::string refusal_text(const std::string& state) {
  if (state == "paused")
    return tr("Nahrávání neběží — zapne se se hrou", "Recording is off — it starts with the game");
  if (state == "starting") return tr("Nahrávání se teprve spouští", "Recording is still starting");
  return tr("Nahrávání neběží", "Recording is not running");
}

// Runs `fn` on the main thread and waits for it; directly when already there. Answers `ended`
// when the event loop is gone.
std::optional<std::string> on_main_thread(const std::function<std::optional<std::string>()>& fn,
                                          const std::function<std::string()>& ended) {
  shell::App* app = g_app.load();
  if (!app || std::this_thread::get_id() == g_main_thread.load()) return fn();
  auto task = std::make_shared<std::packaged_task<std::optional<std::string>()>>(fn);
  auto result = task->get_future();
  if (!app->post([task] { (*task)(); })) return ended();
  return result.get();
}

std::string shortest_seconds(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void clips_selftest() {
  sleep_for(2s);
  set_clips_game("Clips selftest");
  auto state = clips_state();
  if (!state) return;
  Recorder& r = *state->recorder;
  for (int i = 0; i < 30; ++i) {
    sleep_for(1s);
    if (clips_status_snapshot(r).state == "recording") break;
  }
  sleep_for(10s);
  log::info(kClipsTarget, "clips selftest: status \"{}\", buffer (0, {})", clips_status_snapshot(r).state,
            shortest_seconds(recorder_buffer_stats(r)));
  request_clip_save(false);
  sleep_for(8s);
  const auto lines = recorder_log_lines(r);
  for (size_t i = 0; i < 8 && i < lines.size(); ++i)
    log::info(kClipsTarget, "clips selftest log: {}", lines[lines.size() - 1 - i]);
  on_game_exit_clips();
  sleep_for(1s);
  log::info(kClipsTarget, "clips selftest: done, status {}", clips_status_snapshot(r).state);
  r.exiting.store(true);
  stop_recorder(r);
  shell::App* app = g_app.load();
  if (!app || !app->exit(0)) std::_Exit(0);
}

}  // namespace

void set_clips_shell(shell::App* app) {
  g_app.store(app);
  g_main_thread.store(std::this_thread::get_id());
}

void start_clips(shell::App& app, const ThreadStarter& start) {
  set_clips_shell(&app);
  ClipsSettings s = load_clips_settings_at_startup(
      [&app](const std::filesystem::path& dir) { app.set_file_scope_dir("clips", dir); });
  auto state = std::make_shared<ClipsState>(s);
  // The page plays clips and shows thumbnails from the current clips folder only.
  state->allow_scope = [&app](const std::filesystem::path& dir) { app.set_file_scope_dir("clips", dir); };
  start_thread(start, "spawn gsr supervisor", [r = state->recorder] {
    ::pthread_setname_np(::pthread_self(), "gsr-supervisor");
    gsr_supervisor(r);
  }).detach();
  start_thumbnail_worker(
      state, [settings = state->settings] { return find_ffmpeg(settings->get().ffmpegPath); }, start)
      .detach();
  install_clips_state(state);
  // Exits that bypass the shell's run events (a fatal start-up error, exit() anywhere) still stop
  // the recorder, which would otherwise go on recording the screen.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] {
    std::atexit(stop_at_process_exit);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, GINT_TO_POINTER(sig));
  });
  register_clips_hotkey(s.hotkey);
  log::info(kClipsTarget, "clips ready: dir {}, hotkey {}, enabled {}", s.clipsDir, s.hotkey, s.enabled);
  if (std::getenv("CV_CLIPS_TEST")) start_thread(start, "failed to spawn thread", clips_selftest).detach();
}

void set_clips_game(const std::string& label) {
  auto state = clips_state();
  if (!state) return;
  {
    std::lock_guard lock(g_game_mu);
    g_game = label;
  }
  if (state->games_running.fetch_add(1) != 0) return;
  if (state->settings->get().enabled) {
    log::info(kClipsTarget, "clips: game started ({}), buffer on", label);
    state->recorder->paused.store(false);
  }
}

void on_game_exit_clips() {
  auto state = clips_state();
  if (!state) return;
  size_t before = state->games_running.load();
  while (before > 0 && !state->games_running.compare_exchange_weak(before, before - 1)) {
  }
  if (before > 1) return;
  {
    std::lock_guard lock(g_game_mu);
    g_game.clear();
  }
  log::info(kClipsTarget, "clips: no game running, buffer off");
  state->recorder->paused.store(true);
  stop_recorder(*state->recorder);
  set_clips_status(*state->recorder, "paused", std::nullopt);
}

bool clips_recording_active() {
  auto state = clips_state();
  return state && has_app_handle() && state->settings->get().enabled;
}

void stop_recorder_on_exit() {
  auto state = clips_state();
  if (!state) return;
  state->recorder->exiting.store(true);
  stop_recorder(*state->recorder);
}

void on_clip_shortcut(const std::string&, KeyState state) {
  if (state == KeyState::Pressed) request_clip_save(true);
}

std::string current_clip_label() {
  std::lock_guard lock(g_game_mu);
  return clip_label(g_game);
}

void request_clip_save(bool from_shortcut) {
  auto state = clips_state();
  if (!state) {
    // A second start can ask before the first one finished starting up.
    log::info(kClipsTarget, "clips: save requested before the recorder was set up");
    return;
  }
  {
    std::lock_guard lock(state->save_mu);
    const auto now = monotonic_now();
    if (state->last_save_request && now - *state->last_save_request < kSaveDebounce) return;
    state->last_save_request = now;
  }
  ClipsSettings s = state->settings->get();
  std::string label = current_clip_label();
  const RecorderStatus status = clips_status_snapshot(*state->recorder);
  if (status.state == "recording") {
    log::info(kClipsTarget, "clips: saving clip of {}", label);
    emit_event("clips-saving", nullptr);
    std::thread(save_replay_worker, state->recorder, std::move(s), std::move(label)).detach();
    return;
  }
  const std::string text = refusal_text(status.state);
  if (from_shortcut && s.overlay)
    show_clip_notification({"error", tr("Klip neuložen", "Clip not saved"), text});
  emit_clips_toast("error", text);
}

namespace {

// Another program holds the key: the older clips application is the likely one.
std::string hotkey_taken_text(const std::string& hotkey, const std::string& why) {
  return fmt::format(
      fmt::runtime(tr("Klávesu {} nejde zaregistrovat (nemáš zapnutý starý Corvane Clips?): {}",
                      "Cannot register the {} key (is the old Corvane Clips app still running?): {}")),
      hotkey, why);
}

// Any other cause (a key with no key code on this keyboard, a text that does not parse, no X11
// display, a key refused by the rule below) is no other program's doing: the message names it
// alone.
std::string hotkey_refusal_text(const std::string& hotkey, const std::string& why) {
  return fmt::format(fmt::runtime(tr("Klávesu {} nejde zaregistrovat: {}", "Cannot register the {} key: {}")),
                     hotkey, why);
}

// Why a hotkey is refused before it reaches the shortcut service; a text that does not parse is
// left to the service, which names what is wrong with it.
std::optional<std::string> typing_key_reason(const std::string& hotkey) {
  try {
    if (!needs_a_modifier(parse_accelerator(hotkey))) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return tr(
      "klávesa, která píše text nebo přesouvá fokus, potřebuje Ctrl, Alt nebo Super (Shift se k nim může "
      "přidat)",
      "a key that types text or moves focus needs Ctrl, Alt or Super (Shift may join them)");
}

}  // namespace

std::optional<std::string> typing_hotkey_error(const std::string& hotkey) {
  const auto why = typing_key_reason(hotkey);
  if (!why) return std::nullopt;
  return hotkey_refusal_text(hotkey, *why);
}

// Replaces the application's shortcuts with `hotkey` on the main thread, waiting there when called
// from another thread (the settings commands run on the blocking pool).
std::optional<std::string> register_clips_hotkey(const std::string& hotkey) {
  auto state = clips_state();
  const auto refused = typing_hotkey_error(hotkey);
  // The message, if any; a refused key is not offered to the service.
  const std::optional<std::string> message = on_main_thread(
      [&]() -> std::optional<std::string> {
        shell::App* app = g_app.load();
        if (!app) return hotkey_refusal_text(hotkey, "no desktop shell");
        try {
          app->unregister_shortcuts();
        } catch (...) {
        }
        if (refused) return refused;
        try {
          app->register_shortcut(hotkey);
          return std::nullopt;
        } catch (const shell::ShortcutTaken& e) {
          return hotkey_taken_text(hotkey, e.text());
        } catch (...) {
          return hotkey_refusal_text(hotkey, current_error().text());
        }
      },
      [&] { return hotkey_refusal_text(hotkey, "the application's event loop has ended"); });
  if (message) log::warn(kClipsTarget, "{}", *message);
  if (state) {
    std::lock_guard lock(state->hotkey_mu);
    state->hotkey_error = message;
  }
  return message;
}

void register_services() {
  update_services([](Services& s) {
    s.clips.start = [](shell::App& app) { start_clips(app); };
    s.clips.recording_active = [] { return clips_recording_active(); };
    s.clips.stop_on_exit = [](shell::App&) { stop_recorder_on_exit(); };
    s.clips.request_save = [](shell::App&, bool notify) { request_clip_save(notify); };
    s.clips.set_game = [](const std::string& game) { set_clips_game(game); };
    s.clips.on_game_exit = [] { on_game_exit_clips(); };
    s.clips.open_library_clip = [](const std::string& path) {
      const auto state = clips_state();
      if (!state) return Fd();
      try {
        return open_library_clip(*state, path);
      } catch (const PlainError&) {
        return Fd();
      }
    };
  });
}

}  // namespace cv::clips
