#pragma once
// The replay recorder's supervisor: one thread that keeps gpu-screen-recorder running while
// recording is wanted (the recorder's `paused` flag is clear), restarts it with a growing pause when
// it dies, and publishes each change of state as the page event `clips-status`. Two reader threads
// per recorder copy its output into the log ring and queue the replay paths it prints.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clips/gsr/control.hpp"
#include "clips/mod/state.hpp"
#include "platform/error.hpp"

namespace cv::clips {

// <clipsDir>/.replay, where the recorder writes its replay files.
std::filesystem::path replay_dir(const ClipsSettings& s);
// The recorder's arguments (without the program) for these settings; `targets` are the capture
// target names in listing order, the one at `monitor` is recorded ("screen" past the end).
std::vector<std::string> recorder_arguments(const ClipsSettings& s, const std::vector<std::string>& targets);

// Body of the thread "gsr-supervisor"; returns once `exiting` is set.
void gsr_supervisor(std::shared_ptr<Recorder> recorder);
// Starts a recorder with the current settings and puts it in the process slot; throws cv::Error
// (context first) when the program is missing or the folder or the spawn fails.
void start_recorder(const std::shared_ptr<Recorder>& recorder);
// stop_recorder (SIGINT, up to 30 checks 100 ms apart, then SIGKILL; the slot held throughout) and
// set_clips_status are declared in control.hpp.

// "gpu-screen-recorder isn't installed (Arch: yay -S gpu-screen-recorder)" in the user's language.
Error recorder_missing_error();
// Sends `sig` to the recorder (through its process descriptor when it has one).
void signal_recorder(const RecorderProcess& p, int sig);
RecorderStatus clips_status_snapshot(Recorder& recorder);
// Seconds the running recorder has existed, capped at `bufferSecs`; 0 without one.
double recorder_buffer_stats(Recorder& recorder);

// Appends "HH:MM:SS text" to the ring, keeping the newest 200 lines.
void push_recorder_log(Recorder& recorder, std::string_view text);
std::vector<std::string> recorder_log_lines(Recorder& recorder);

// Reads one output pipe of the recorder until it closes; standard output also queues the paths
// of saved replays. Owns and closes `fd`.
void read_recorder_output(std::shared_ptr<Recorder> recorder, int fd, bool standard_output);

}  // namespace cv::clips
