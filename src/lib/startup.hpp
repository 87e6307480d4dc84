#pragma once
// The whole life of the process: environment fixes for the web view, the two start-up lines, a
// hidden mode or the desktop shell with its context, dispatcher and hooks.
#include <filesystem>
#include <string>
#include <vector>

namespace cv {

// Where the environment fixes look; tests point these at prepared folders.
struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// The ten hardware H.264/H.265 decoders given rank NONE, as GST_PLUGIN_FEATURE_RANK reads them.
std::string decoder_rank_value();
// Does `drm_dir` hold a card (name "card...", no "-") whose device/vendor is Intel or AMD?
bool has_intel_or_amd_gpu(const std::filesystem::path& drm_dir);
// Sets WEBKIT_DISABLE_DMABUF_RENDERER and GST_PLUGIN_FEATURE_RANK when they are unset and the
// machine calls for it; throws cv::Error when the environment cannot be changed.
void apply_env_fixes(const SystemRoots& roots);
// "Corvane Client 0.9.0 on linux x86_64 - args [...]"
std::string startup_line(const std::vector<std::string>& args);

// Removes what a run cut short left behind (end_process runs no destructor): the scratch folders of
// imports, modpack downloads, exports (the modpack test's steps among them), content downloads and
// restores, and the staging folders of unfinished instances, each only when no running launcher
// process holds its lock. Never throws; safe beside jobs that make new folders of these kinds.
void sweep_leftovers();

// A fatal stop of start-up on the main thread: `message` (with its cause) and a line feed on
// standard error, then end_process(101).
[[noreturn]] void fatal_stop(const std::string& message);

// The process entry's one call; returns the exit code.
int run(int argc, char** argv);

// Ends the process once run() has returned (or start-up failed): stops the screen recorder,
// flushes standard output and error, and leaves with _exit(code). Task-pool workers may still be
// inside a library (a TLS transfer, the random generator behind a secret): exit() would run that
// library's exit handlers and the static destructors under them. Log lines are written through
// unbuffered, and stored files are replaced by renaming a complete sibling, so a write cut short
// here leaves the old file whole.
[[noreturn]] void end_process(int code);

}  // namespace cv
