#pragma once
// The clip subsystem's long-lived state: one ClipsState per process, made by the clip start-up and
// found from any thread through clips_state(). Every field has its own guard; the allowed nestings
// are the recorder's process slot before the settings read lock, the process slot before
// reported_paths, and the settings read lock before hotkey_error.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "clips/settings/settings.hpp"
#include "platform/child_process.hpp"

namespace cv::clips {

// The clip settings behind a reader-writer lock. Readers copy; a change replaces the whole record.
class SharedSettings {
 public:
  explicit SharedSettings(ClipsSettings s) : value_(std::move(s)) {}
  ClipsSettings get() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  void set(ClipsSettings s) {
    std::unique_lock lock(mu_);
    value_ = std::move(s);
  }
  std::shared_mutex& mutex() const { return mu_; }
  // Only under mutex().
  const ClipsSettings& value_locked() const { return value_; }

 private:
  mutable std::shared_mutex mu_;
  ClipsSettings value_;
};

struct RecorderStatus {
  std::string state = "paused";  // "paused", "starting", "recording" or "error"
  std::optional<std::string> error;
};

// The running recorder: when it was started, its process id and the child process that holds its
// process descriptor (the output pipes belong to the reader threads). A record without a child
// (made by a test) is reached through the pid alone.
struct RecorderProcess {
  std::chrono::steady_clock::time_point started;
  pid_t pid = -1;
  std::shared_ptr<ChildProcess> child;
};

inline constexpr size_t kRecorderLogLines = 200;

struct Recorder {
  explicit Recorder(std::shared_ptr<SharedSettings> s) : settings(std::move(s)) {}

  std::shared_ptr<SharedSettings> settings;

  std::mutex log_mu;
  std::deque<std::string> log_lines;  // oldest first, at most kRecorderLogLines

  std::mutex paths_mu;
  std::deque<std::string> reported_paths;

  std::mutex process_mu;
  std::optional<RecorderProcess> process;

  std::mutex status_mu;
  RecorderStatus status;

  std::atomic<bool> paused{true};
  std::atomic<bool> exiting{false};
};

// One thumbnail to make: the clips folder, the clip and the picture to write.
struct ThumbJob {
  std::filesystem::path clips_dir;
  std::filesystem::path clip;
  std::filesystem::path thumb;
};

// Unbounded first-in-first-out queue with one receiver (the thumbnail worker).
class ThumbQueue {
 public:
  void push(ThumbJob job);
  // Waits for the next job; nothing once the queue is closed and empty.
  std::optional<ThumbJob> pop();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ThumbJob> jobs_;
  bool closed_ = false;
};

struct ClipsState {
  explicit ClipsState(ClipsSettings s);

  std::shared_ptr<SharedSettings> settings;  // the same cell the recorder holds
  std::shared_ptr<Recorder> recorder;

  std::mutex thumb_mu;
  std::set<std::string> thumb_pending;
  ThumbQueue thumb_jobs;

  std::mutex save_mu;
  std::optional<std::chrono::steady_clock::time_point> last_save_request;

  std::mutex hotkey_mu;
  std::optional<std::string> hotkey_error;

  std::atomic<size_t> games_running{0};

  // Widens the shell's local-file scope to a folder and everything below it, so the page can load
  // clips and thumbnails; set by the start-up (empty in tests and hidden modes).
  std::function<void(const std::filesystem::path&)> allow_scope;
};

// The log target of the recorder, saving and the clip hooks.
inline constexpr const char* kClipsTarget = "corvane_client_lib::clips";

// The state once the clip start-up made it available; nothing before (and after uninstall).
std::shared_ptr<ClipsState> clips_state();
// Makes `state` the process's ClipsState (nullptr removes it, for tests).
void install_clips_state(std::shared_ptr<ClipsState> state);
// The state, or the shell's missing-state error for a command that needs it.
std::shared_ptr<ClipsState> require_clips_state();

}  // namespace cv::clips
