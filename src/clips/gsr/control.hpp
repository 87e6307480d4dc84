#pragma once
// What the clip settings commands need of the recorder supervisor and the hotkey: the recorder's
// stop and status live in supervisor.cpp, the hotkey's registration in clips/mod/hooks.cpp.
#include <optional>
#include <string>

#include "clips/mod/state.hpp"

namespace cv::clips {

// Stops the running recorder, if any, and empties the process slot; the status is left alone.
// While recording is wanted the supervisor starts it again with the current settings, so a stop
// is a restart. May wait about 3 s: never on the window's thread.
void stop_recorder(Recorder& recorder);
// Replaces the status and sends `clips-status` {state, error} to the page.
void set_clips_status(Recorder& recorder, const std::string& state, const std::optional<std::string>& error);
// Registers `hotkey` as the clip shortcut; the user's message when it cannot be registered.
// clips_set_settings calls it from a blocking-pool worker: the registration itself must happen on
// the main thread, waited for from here.
std::optional<std::string> register_clips_hotkey(const std::string& hotkey);
// The hotkey error for a text whose key types text or moves focus and is held without Ctrl, Alt or
// Super (such a hotkey is never registered: it would take the key, or its shifted character, from
// every program); nothing otherwise.
std::optional<std::string> typing_hotkey_error(const std::string& hotkey);

}  // namespace cv::clips
