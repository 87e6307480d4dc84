#pragma once
// The clip start-up, the game hooks that switch the replay buffer on and off, the save request,
// the clip hotkey and the recorder's stop when the launcher ends.
#include <optional>
#include <string>

#include "clips/gsr/control.hpp"
#include "platform/thread.hpp"

namespace cv {
class CommandRegistry;
namespace shell {
class App;
}
}  // namespace cv

namespace cv::clips {

// Settings, state, the "gsr-supervisor" and "thumbs" threads, the hotkey and (with CV_CLIPS_TEST)
// the self-test's thread, each thread made by `start`. On the main thread, once. A thread that
// cannot be made is thrown as cv::Error "spawn gsr supervisor", "thumbs thread" or "failed to
// spawn thread" over the system's error; start-up then stops.
void start_clips(shell::App& app, const ThreadStarter& start = plain_thread);

// The shell the clips code reaches (shortcuts, the main thread, exit); the calling thread is taken
// as the main thread. Done by start_clips; tests hand in a fake.
void set_clips_shell(shell::App* app);

// A game started / ended. Without the clips state they do nothing.
void set_clips_game(const std::string& label);
void on_game_exit_clips();
// The clip buffer is switched on (`enabled`), so the launcher stays alive for it.
bool clips_recording_active();
// Marks the launcher as ending and stops the recorder.
void stop_recorder_on_exit();

// A press of the clip shortcut asks for a save; a release does nothing.
enum class KeyState { Pressed, Released };
void on_clip_shortcut(const std::string& shortcut, KeyState state);

// Asks the recorder for a clip (hotkey, "--save-clip", page, self-test). Presses closer than 1.2 s
// to the last accepted one are dropped; a recorder that is not recording refuses with a toast
// (and, for the shortcut and a second start, a notification).
void request_clip_save(bool from_shortcut);

// The label the next clip gets: the running game's name, cleaned, or "Desktop".
std::string current_clip_label();

// clips_status, clips_set_recording, clips_log, clips_save, clips_overlay_hide and
// clips_test_notification.
void register_recorder_commands(CommandRegistry& registry);
// Puts the hooks above in the services seam.
void register_services();

}  // namespace cv::clips
