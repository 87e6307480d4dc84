#pragma once
// The exit watcher: one per running game. It waits for the game to end, then winds everything
// down in a fixed order: the registry, the play time, the integrations, backups, the clip
// recorder, the presence, the exit line, crash analysis, the main window and `game-exit`.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace cv {
class ChildProcess;
}

namespace cv::launch {

using GameProcess = cv::ChildProcess;

// Counts the output readers of one game still draining their streams.
class ReaderLatch {
 public:
  explicit ReaderLatch(int readers) : left_(readers) {}
  void done();
  // True when every reader finished within `limit`.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// How long the watcher waits, after the game ended, for its last output lines. A child process of
// the game that keeps the streams open must not hold up the exit report for long.
inline constexpr std::chrono::milliseconds kReaderDrainLimit{2000};

// Exit watchers that have not finished yet (they outlive their game by their wind-down).
size_t active_exit_watchers();

void watch_game_exit(std::shared_ptr<GameProcess> game, const std::string& id,
                     std::chrono::steady_clock::time_point start, std::shared_ptr<ReaderLatch> readers);

}  // namespace cv::launch
